// The integrated MAC: register blocks, DMA rings, filters, interrupts and faults.
#include "host/nic/zkmac/zkmac_model.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/seam/zk_asic_ids.h"
#include "host/seam/zkmac_hw.h"

namespace host::nic {

using namespace zkhw;

namespace {

// Assembles the value byte by byte, so neither host byte order nor alignment matters: 78 56 34 12
// gives 0x12345678.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// IEEE 802.3 frame check sequence (reflected CRC-32), as it goes on the wire; a byte at a
// time through a table, since every received frame gets one.
uint32_t fcs(const uint8_t* data, size_t length) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Ones' complement sum of big-endian 16-bit words, not inverted at the end. An odd last byte is
// the high half of a word. Bytes 12 34 FF FF 01 add up to 0x11333, which folds to 0x1334.
uint16_t onesSum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (length & 1) sum += uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

}  // namespace

// Picks one of 64 filter bits from a CRC-32 that shifts left while taking each address byte low
// bit first, with no final inversion. The top six bits are the index, so the result is 0 to 63.
uint32_t zkmacHashBit(const uint8_t mac[6]) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i) {
        uint8_t byte = mac[i];
        for (int b = 0; b < 8; ++b, byte >>= 1) {
            const uint32_t msb = crc >> 31;
            crc <<= 1;
            if (msb ^ (byte & 1)) crc ^= 0x04C11DB7u;
        }
    }
    return crc >> 26;
}

ZkmacModel::ZkmacModel(ZkmacBus bus, const PhyVariant& phy) : bus_(std::move(bus)), phy_(phy) {}

bool ZkmacModel::running() const {
    return (cfg3_ & kCfg3Reset) == 0 && (cfg4_ & kCfg4Clock) != 0;
}

// Requires both master bits, even for a transfer in one direction, because each engine reads
// descriptors and writes status back. A DMA fault blocks it too, until umacReset().
bool ZkmacModel::masterOk() const {
    return (pciControl_ & (kPciCtlMasterRead | kPciCtlMasterWrite)) ==
               (kPciCtlMasterRead | kPciCtlMasterWrite) && !dmaHalted_;
}

// Fetches the aligned word and shifts the wanted lane down: a 2-byte read at offset 6 returns the
// upper half of the word at 4. A narrow read still has the side effect of the full word.
uint32_t ZkmacModel::read(int bar, uint32_t offset, int width) {
    std::lock_guard<std::mutex> lk(mutex_);
    const uint32_t shift = (offset & 3) * 8;
    const uint32_t word = readLocked(bar, offset & ~3u) >> shift;
    return width == 1 ? word & 0xFF : width == 2 ? word & 0xFFFF : word;
}

// Turns a narrow write into a word and a lane mask: byte 0xAB at offset 2 becomes 0x00AB0000 with
// mask 0x00FF0000. Frames are gathered in out and sent after the lock is dropped, so the transmit
// handler may call back into the model; the DMA and interrupt callbacks run under the lock and
// must not.
void ZkmacModel::write(int bar, uint32_t offset, int width, uint32_t value) {
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        const uint32_t shift = (offset & 3) * 8;
        const uint32_t mask = (width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu) << shift;
        writeLocked(bar, offset & ~3u, value << shift, mask, out);
        updateIrq();
    }
    send(out);
}

uint32_t ZkmacModel::readLocked(int bar, uint32_t offset) {
    if (bar == 0) {
        switch (offset) {
        case kPciId: return uint32_t(zkasic::kRevision) << 16 | zkasic::kDeviceId;
        case kPciControl: return pciControl_;
        case kPciStatus: return pciStatus_ | (lastIrq_ ? kPciStaPending : 0);
        default: return 0;
        }
    }
    if (offset < kIntBlock) {
        return offset == kCfgWord3 ? cfg3_ : offset == kCfgWord4 ? cfg4_
             : offset == kCfgWord5 ? cfg5_ : 0;
    }
    if (offset < kMacBlock) {
        switch (offset - kIntBlock) {
        case kIntEnable: return intEnable_;
        case kIntRoute: return intRoute_;
        case kIntCsumMark: return csumMark_;
        case kIntSources: {
            // Same grouping as in updateIrq(), but before the enable and route registers apply;
            // change the two together.
            const uint32_t s = intStatus_ & intMask_;
            uint32_t v = 0;
            if (s & (kIntTxDone | kIntTxError)) v |= kSrcTx;
            if (s & (kIntRxDone | kIntRxNoDesc)) v |= kSrcRx;
            if (s & kIntPhy) v |= kSrcPhy;
            if (s & kIntPciError) v |= kSrcError;
            return v;
        }
        default: return 0;
        }
    }
    switch (offset - kMacBlock) {
    case kMacStatus:
        return status_ | (command_ & kCmdRx ? kStaRxOn : 0) | (command_ & kCmdTx ? kStaTxOn : 0);
    case kMacCommand: return command_;
    case kMacRxRing: return rxRing_;
    case kMacTxRing: return txRing_;
    case kMacRingSize: return ringSize_;
    case kMacAddrLo: return addrLo_;
    case kMacAddrHi: return addrHi_;
    case kMacHashLo: return hashLo_;
    case kMacHashHi: return hashHi_;
    case kMacIntStatus: return intStatus_;
    case kMacIntMask: return intMask_;
    case kMacRxFilter: return rxFilter_;
    case kMacConfig: return macConfig_;
    case kMacPause: return pause_;
    case kMacMdioCmd: return mdioCmd_ & ~kMdioBusy;
    case kMacMdioData: return mdioData_;
    // Reading clears it. The interrupt line does not depend on linkInt_, so kIntPhy must still be
    // acknowledged in the interrupt status.
    case kMacLinkInt: {
        const uint32_t v = linkInt_;
        linkInt_ = 0;
        return v;
    }
    default: return 0;
    }
}

void ZkmacModel::writeLocked(int bar, uint32_t offset, uint32_t value, uint32_t mask,
                             std::vector<std::vector<uint8_t>>& out) {
    auto merge = [&](uint32_t old) { return (old & ~mask) | (value & mask); };
    if (bar == 0) {
        if (offset == kPciControl) pciControl_ = merge(pciControl_) & 0x0F;
        // Write one to clear. This does not restart halted DMA, which takes a MAC reset.
        if (offset == kPciStatus) pciStatus_ &= ~(value & mask & kPciStaMasterAbort);
        return;
    }
    if (offset < kIntBlock) {
        if (offset == kCfgWord3) {
            const bool wasReset = cfg3_ & kCfg3Reset;
            cfg3_ = merge(cfg3_);
            // Only the rising edge of the reset bit clears the MAC; rewriting the register with
            // the bit still set does not clear it again.
            if ((cfg3_ & kCfg3Reset) && !wasReset) umacReset();
        } else if (offset == kCfgWord4) {
            cfg4_ = merge(cfg4_);
        } else if (offset == kCfgWord5) {
            cfg5_ = merge(cfg5_);
        }
        return;
    }
    if (offset < kMacBlock) {
        switch (offset - kIntBlock) {
        case kIntEnable: intEnable_ = merge(intEnable_); break;
        case kIntRoute: intRoute_ = merge(intRoute_); break;
        case kIntCsumMark: break;   // read only
        default: break;
        }
        return;
    }
    const uint32_t reg = offset - kMacBlock;
    if (reg == kMacIntStatus) {
        // Write one to clear, limited to the written lanes; the update in write() then drops the
        // line if nothing else is pending.
        intStatus_ &= ~(value & mask);
        return;
    }
    uint32_t* plain = nullptr;
    switch (reg) {
    case kMacAddrLo: plain = &addrLo_; break;
    case kMacAddrHi: plain = &addrHi_; break;
    case kMacHashLo: plain = &hashLo_; break;
    case kMacHashHi: plain = &hashHi_; break;
    case kMacIntMask: plain = &intMask_; break;
    case kMacRxFilter: plain = &rxFilter_; break;
    case kMacConfig: plain = &macConfig_; break;
    case kMacPause: plain = &pause_; break;
    case kMacRingSize: plain = &ringSize_; break;
    case kMacMdioData: plain = &mdioData_; break;
    default: break;
    }
    if (plain) {
        *plain = merge(*plain);
        return;
    }
    // These registers are not merged with their old content: lanes outside the write count as
    // zero.
    macWrite(reg, merge(0), out);
}

// MAC registers whose writes act.
void ZkmacModel::macWrite(uint32_t reg, uint32_t value, std::vector<std::vector<uint8_t>>& out) {
    switch (reg) {
    case kMacCommand:
        command_ = value & (kCmdTx | kCmdRx);
        // Enabling the transmitter also serves descriptors already queued, without a separate
        // poll.
        if (command_ & kCmdTx) transmitRing(out);
        break;
    case kMacTxPoll:
        transmitRing(out);
        break;
    case kMacOvrAck:
        status_ &= ~(value & kStaOverrun);
        break;
    case kMacRxRing:
        rxRing_ = value;
        rxIndex_ = 0;
        break;
    case kMacTxRing:
        txRing_ = value;
        txIndex_ = 0;
        break;
    case kMacMdioCmd:
        mdioCmd_ = value;
        mdio(value);
        break;
    default:
        break;
    }
}

// Completes the access within the register write, so reads of the command register show the busy
// bit clear. For a PHY write the data register must be loaded first. An absent address reads
// 0xFFFF, and fail_selftest makes the PHY vanish in the same way.
void ZkmacModel::mdio(uint32_t command) {
    const uint8_t reg = uint8_t((command >> kMdioRegShift) & 0x1F);
    const uint8_t address = uint8_t((command >> kMdioAddrShift) & 0x1F);
    const bool present = !faults_.fail_selftest && address == phy_.variant().address;
    if (command & kMdioRead) mdioData_ = present ? phy_.read(reg) : 0xFFFF;
    if ((command & kMdioWrite) && present) phy_.write(reg, uint16_t(mdioData_));
    phyEvents();
}

// Everything of the MAC block back to its power-up values; the PCI-interface block and the
// PHY keep theirs.
void ZkmacModel::umacReset() {
    // Armed faults, counters and a transmit hold survive as well. Clearing the interrupt status
    // lets the updateIrq() in write() lower the line.
    status_ = command_ = rxRing_ = txRing_ = ringSize_ = 0;
    addrLo_ = addrHi_ = hashLo_ = hashHi_ = 0;
    intStatus_ = intMask_ = rxFilter_ = macConfig_ = pause_ = 0;
    mdioCmd_ = mdioData_ = linkInt_ = 0;
    rxIndex_ = txIndex_ = 0;
    dmaHalted_ = false;
}

// Moves a pending PHY interrupt into the MAC's latches. The line itself changes only when
// updateIrq() runs afterwards.
void ZkmacModel::phyEvents() {
    if (!phy_.takeInterrupt()) return;
    linkInt_ |= kLinkIntChange;
    raise(kIntPhy);
}

void ZkmacModel::raise(uint32_t bits) { intStatus_ |= bits; }

// Recomputes the line from latched status: mask, source group, enable and route, then the PCI
// output bit. Events latched while masked therefore fire once unmasked. The callback hears of
// changes only, and lastIrq_ also feeds the pending bit in the PCI status.
void ZkmacModel::updateIrq() {
    uint32_t sources = 0;
    const uint32_t s = intStatus_ & intMask_;
    if (s & (kIntTxDone | kIntTxError)) sources |= kSrcTx;
    if (s & (kIntRxDone | kIntRxNoDesc)) sources |= kSrcRx;
    if (s & kIntPhy) sources |= kSrcPhy;
    if (s & kIntPciError) sources |= kSrcError;
    const bool level = (pciControl_ & kPciCtlIntOut) && (sources & intEnable_ & intRoute_);
    if (level == lastIrq_) return;
    lastIrq_ = level;
    if (bus_.irq) bus_.irq(level);
}

bool ZkmacModel::dmaRead(uint32_t address, void* to, size_t length) {
    if (bus_.dma_read && bus_.dma_read(address, to, length)) return true;
    dmaFault();
    return false;
}

bool ZkmacModel::dmaWrite(uint32_t address, const void* from, size_t length) {
    if (bus_.dma_write && bus_.dma_write(address, from, length)) return true;
    dmaFault();
    return false;
}

// A master abort: the engines stop until the driver resets the MAC.
void ZkmacModel::dmaFault() {
    ++counters_.dma_faults;
    dmaHalted_ = true;
    pciStatus_ |= kPciStaMasterAbort;
    raise(kIntPciError);
    if (bus_.system_error) bus_.system_error();
}

void ZkmacModel::raisePciError() {
    std::lock_guard<std::mutex> lk(mutex_);
    dmaFault();
    updateIrq();
}

void ZkmacModel::holdTransmit(bool held) {
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        txHeld_ = held;
        // Releasing the hold serves what queued up meanwhile, as no new poll may come.
        if (!held) transmitRing(out);
        updateIrq();
    }
    send(out);
}

// Walks the ring from txIndex_ until a descriptor without the own bit, a failed transfer or one
// full lap, which bounds the work of a single call. Descriptor word 0 holds ownership and status,
// word 1 the length, word 2 the buffer address. The caller holds the lock.
void ZkmacModel::transmitRing(std::vector<std::vector<uint8_t>>& out) {
    if (!running() || !(command_ & kCmdTx) || !masterOk() || txHeld_) return;
    // Ring sizes share a register: 0x00400080 means 64 transmit and 128 receive descriptors.
    const uint32_t count = ringSize_ >> 16;
    if (count == 0) return;
    const bool loop = (macConfig_ & kCfgLoopback) || phy_.loopback();
    std::vector<std::vector<uint8_t>> looped;
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t at = txRing_ + txIndex_ * kDescBytes;
        alignas(4) uint8_t d[kDescBytes];
        if (!dmaRead(at, d, sizeof d)) break;
        if (!(le32(d) & kDescOwn)) break;
        const uint32_t length = le32(d + 4) & 0xFFFF;
        uint32_t status = 0;
        std::vector<uint8_t> frame;
        // A bad length is reported and the descriptor still completed, so the ring goes on; a
        // failed DMA read instead leaves the descriptor untouched and txIndex_ unmoved.
        if (length == 0 || length > kMaxFrame) {
            status = kTxAborted;
            ++counters_.tx_aborted;
        } else {
            frame.resize(length);
            if (!dmaRead(le32(d + 8), frame.data(), length)) break;
            if ((macConfig_ & kCfgTxPad) && frame.size() < kMinFrame) frame.resize(kMinFrame, 0);
            if (faults_.excessive_collisions) {
                --faults_.excessive_collisions;
                status = kTxAborted | kTxExcessive | kTxCollisionMask;
                ++counters_.tx_aborted;
            } else if (!phy_.link() && !loop) {
                // Without link the driver sees the frame as sent with carrier lost, but it goes
                // nowhere and is left out of the frame counters.
                status = kTxSent | kTxLostCarrier;
            } else {
                status = kTxSent;
                if (faults_.collisions) {
                    --faults_.collisions;
                    // The count is capped at 15: 1 reports a single collision, 3 reports multiple
                    // with 3, and 20 reports multiple with 15.
                    const uint32_t c = std::min<uint32_t>(faults_.collisions_each, 15);
                    status |= (c == 1 ? kTxOneCollision : kTxMultiCollision) | c;
                }
            }
        }
        if (status & kTxSent && !(status & kTxLostCarrier)) {
            ++counters_.tx_frames;
            counters_.tx_octets += frame.size();
            (loop ? looped : out).push_back(std::move(frame));
        }
        alignas(4) uint8_t w0[4];
        put32(w0, status);
        if (!dmaWrite(at, w0, sizeof w0)) break;
        raise(status & kTxAborted ? kIntTxDone | kIntTxError : kIntTxDone);
        txIndex_ = (txIndex_ + 1) % count;
    }
    // Looped frames are received after the walk, not between descriptors, and bypass the link
    // check.
    for (const auto& f : looped) receiveOne(f.data(), f.size(), true);
}

// Address class of an accepted frame, or 0 when the filter refuses it.
uint32_t ZkmacModel::classify(const uint8_t* frame, size_t length) const {
    if (length < 14) return 0;
    const bool promisc = rxFilter_ & kFltPromisc;
    if (frame[0] & 1) {
        static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        // Broadcast is decided here alone: neither all-multicast nor a hash match lets it in.
        if (std::memcmp(frame, kAllOnes, 6) == 0)
            return (rxFilter_ & kFltBroadcast) || promisc ? kRxClassBroadcast : 0;
        if (rxFilter_ & (kFltAllMulti | kFltPromisc)) return kRxClassMulticast;
        if (rxFilter_ & kFltHash) {
            const uint32_t bit = zkmacHashBit(frame);
            const uint32_t word = bit < 32 ? hashLo_ : hashHi_;
            if (word >> (bit & 31) & 1) return kRxClassMulticast;
        }
        return 0;
    }
    uint8_t own[6];
    // The address sits low byte first: 02:11:22:33:44:55 is addrLo_ 0x33221102 and the low half of
    // addrHi_ 0x5544.
    put32(own, addrLo_);
    own[4] = uint8_t(addrHi_);
    own[5] = uint8_t(addrHi_ >> 8);
    if ((rxFilter_ & kFltOwn) && std::memcmp(frame, own, 6) == 0) return kRxClassOwn;
    return promisc ? kRxClassPromisc : 0;
}

// Stores one frame in the descriptor at rxIndex_. Engine state, filter and ring size are tested
// first, so armed faults are used up just by frames that pass all three. Apart from the skip
// fault, rxIndex_ moves on only after the final status write. The caller holds the lock and
// updates the interrupt line.
void ZkmacModel::receiveOne(const uint8_t* frame, size_t length, bool looped) {
    // Without link nothing arrives from the wire.
    if (!running() || !(command_ & kCmdRx) || !masterOk() || (!looped && !phy_.link())) {
        ++counters_.rx_idle;
        return;
    }
    const uint32_t cls = classify(frame, length);
    if (cls == 0) {
        ++counters_.rx_filtered;
        return;
    }
    const uint32_t count = ringSize_ & 0xFFFF;
    if (count == 0) {
        ++counters_.rx_idle;
        return;
    }
    std::vector<uint8_t> stretched;
    if (faults_.oversize) {
        --faults_.oversize;
        stretched.assign(frame, frame + length);
        stretched.resize(kMaxFrame + 1, 0);
        frame = stretched.data();
        length = stretched.size();
    }
    if (faults_.skip_descriptor) {
        --faults_.skip_descriptor;
        rxIndex_ = (rxIndex_ + 1) % count;   // the expected descriptor stays owned
    }
    const uint32_t at = rxRing_ + rxIndex_ * kDescBytes;
    alignas(4) uint8_t d[kDescBytes];
    if (!dmaRead(at, d, sizeof d)) return;
    // The driver has no free buffer here: the frame is dropped and rxIndex_ stays, so reception
    // resumes at this descriptor once it is given back.
    if (!(le32(d) & kDescOwn)) {
        status_ |= kStaOverrun;
        raise(kIntRxNoDesc);
        ++counters_.rx_no_descriptor;
        return;
    }
    const uint32_t bufferSize = le32(d + 4) >> 16;
    const uint32_t buffer = le32(d + 8);
    uint32_t status = cls;
    const size_t withFcs = length + kFcsBytes;
    if (length > kMaxFrame || withFcs > bufferSize) {
        status |= kRxLengthError;
        ++counters_.rx_length_errors;
    }
    // Never past the buffer: a long frame leaves only what fits.
    const size_t stored = std::min<size_t>(withFcs, bufferSize);
    uint8_t crc[4];
    put32(crc, fcs(frame, length));
    if (faults_.crc_errors) {
        --faults_.crc_errors;
        status |= kRxCrcError;
        crc[0] ^= 0xFF;
    } else if (faults_.alignment_errors) {
        --faults_.alignment_errors;
        status |= kRxAlignError;
    }
    // Splits what fits into frame and FCS bytes: a 1000-byte frame in a 1002-byte buffer leaves
    // all 1000 plus two FCS bytes; in a 512-byte buffer it leaves 512 and no FCS.
    const size_t body = std::min(stored, length);
    if (body && !dmaWrite(buffer, frame, body)) return;
    if (stored > length && !dmaWrite(buffer + uint32_t(length), crc, stored - length)) return;
    alignas(4) uint8_t tail[12];
    // Word 1 keeps the buffer size and gains the length with FCS: size 1536 and a 60-byte frame
    // give 0x06000040. The length is that of the whole frame, even when the buffer cut it short.
    put32(tail, bufferSize << 16 | uint32_t(withFcs & 0xFFFF));
    put32(tail + 4, buffer);
    put32(tail + 8, csumMark_ == kCsumMarkOn && length > 14 ? onesSum(frame + 14, length - 14) : 0);
    if (!dmaWrite(at + 4, tail, sizeof tail)) return;
    alignas(4) uint8_t w0[4];
    put32(w0, status);
    // The status word goes last because it hands the descriptor to the driver; written earlier, it
    // could expose a half-filled buffer or a stale length.
    if (!dmaWrite(at, w0, sizeof w0)) return;
    if (status & (kRxErrors)) ++counters_.rx_errors_flagged;
    else {
        ++counters_.rx_frames;
        counters_.rx_octets += length;
    }
    rxIndex_ = (rxIndex_ + 1) % count;
    raise(kIntRxDone);
}

// Takes the lock once for the batch and updates the interrupt line once at the end, so several
// frames cause at most one change of the line.
void ZkmacModel::receive(const uint8_t* const* frames, const size_t* lengths, size_t count) {
    std::lock_guard<std::mutex> lk(mutex_);
    for (size_t i = 0; i < count; ++i) receiveOne(frames[i], lengths[i]);
    updateIrq();
}

void ZkmacModel::receive(const std::vector<uint8_t>& frame) {
    const uint8_t* f = frame.data();
    const size_t n = frame.size();
    receive(&f, &n, 1);
}

void ZkmacModel::setCarrier(bool up) {
    std::lock_guard<std::mutex> lk(mutex_);
    phy_.setCarrier(up);
    phyEvents();
    updateIrq();
}

bool ZkmacModel::carrier() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return phy_.carrier();
}

bool ZkmacModel::link() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return phy_.link();
}

bool ZkmacModel::ledLit() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return cfg5_ & kCfg5Led1;
}

void ZkmacModel::setPartner(uint16_t abilities, bool full1000) {
    std::lock_guard<std::mutex> lk(mutex_);
    phy_.setPartner(abilities, full1000);
    phyEvents();
    updateIrq();
}

void ZkmacModel::armFaults(const ZkmacFaults& faults) {
    std::lock_guard<std::mutex> lk(mutex_);
    faults_ = faults;
}

ZkmacCounters ZkmacModel::counters() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return counters_;
}

uint16_t ZkmacModel::phyRegister(uint8_t reg) {
    std::lock_guard<std::mutex> lk(mutex_);
    // Registers with read side effects are answered from a copy.
    MiiPhy copy = phy_;
    return copy.read(reg);
}

// Call it without the lock: the transmit handler may re-enter the model, and the mutex is not
// recursive.
void ZkmacModel::send(std::vector<std::vector<uint8_t>>& out) {
    if (!out.empty() && bus_.transmit) bus_.transmit(out);
}

}  // namespace host::nic
