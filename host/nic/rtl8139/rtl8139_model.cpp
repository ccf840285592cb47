// The RTL8139C+ register window, its PHY registers and interrupts. The descriptor engines are
// in rtl8139_rings.cpp.
#include "host/nic/rtl8139/rtl8139_model.h"

#include <zlib.h>

#include <cstring>

#include "host/nic/rtl8139/rtl8139_regs.h"

namespace host::nic {
using namespace rtl;

namespace {
constexpr int kResetPolls = 2;      // reads of the busy bit before a reset completes
constexpr uint16_t kDefaultRxMax = 0x600;
}  // namespace

// Feeds each byte lowest bit first into a register that shifts left, with no final inversion. The
// result is therefore the bit-reversed complement of what ethernetFcs() gives for the same six
// bytes, and the two cannot stand in for each other.
uint32_t rtlMulticastCrc(const uint8_t mac[6]) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 6; ++i) {
        uint8_t byte = mac[i];
        for (int bit = 0; bit < 8; ++bit, byte >>= 1) {
            const bool top = ((crc >> 31) ^ (byte & 1)) != 0;
            crc <<= 1;
            if (top) crc ^= 0x04C11DB7u;
        }
    }
    return crc;
}

// The frame check sequence is the reflected CRC-32 of IEEE 802.3, the one zlib computes
// (initial value and final inversion included); every received frame pays for it.
uint32_t ethernetFcs(const uint8_t* frame, size_t length) {
    return uint32_t(crc32_z(0, frame, length));
}

Rtl8139Model::Rtl8139Model(RtlBus bus) : bus_(std::move(bus)), window_(kRtlWindowBytes, 0) {
    // Multi-byte registers lie in the window low byte first: 0x600 is stored as 0x00, then 0x06.
    window_[kRxMaxSize] = uint8_t(kDefaultRxMax);
    window_[kRxMaxSize + 1] = uint8_t(kDefaultRxMax >> 8);
    bmcr_ = kBmcrAfterReset;
}

uint32_t Rtl8139Model::read(uint32_t offset, int width) {
    std::lock_guard<std::mutex> lk(mutex_);
    return readLocked(offset, width);
}

void Rtl8139Model::write(uint32_t offset, int width, uint32_t value) {
    std::vector<std::vector<uint8_t>> out;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        writeLocked(offset, width, value);
        // The ring is walked under the same lock as the register write, and the frames are
        // collected in out for sending afterwards.
        if (offset == kTpPoll && (value & kPollNormal)) transmitRing(out);
    }
    // Outside the lock: the wire may block, and the ring is already handed back.
    if (!out.empty() && bus_.transmit) bus_.transmit(out);
}

uint8_t Rtl8139Model::read8(uint32_t offset) {
    // Reads beyond the window give 0, and write8() drops writes there, so a wide access at the end
    // stays in bounds.
    return offset < window_.size() ? window_[offset] : 0;
}

void Rtl8139Model::write8(uint32_t offset, uint8_t value) {
    if (offset < window_.size()) window_[offset] = value;
}

uint16_t Rtl8139Model::bmsr() const {
    uint16_t v = kBmsrAbilities | kBmsrAnAbility;
    const bool an = (bmcr_ & kBmcrAnEnable) != 0;
    // A forced link needs only the carrier; with auto-negotiation on, the negotiation must be
    // complete as well.
    if (carrier_ && (!an || anComplete_)) v |= kBmsrLink;
    if (an && anComplete_) v |= kBmsrAnDone;
    return v;
}

// Speed and duplex of the link: negotiated against a partner that can do everything, or forced.
void Rtl8139Model::linkResolve() {
    if (bmcr_ & kBmcrAnEnable) {
        const uint16_t common = anar_ & kPartnerAbility;
        // Any 100 Mbit/s mode in common wins over 10, even 100 half against 10 full. Duplex is
        // then chosen within that speed.
        speed10_ = !(common & (kAn100Full | kAn100Half));
        fullDuplex_ = speed10_ ? (common & kAn10Full) != 0 : (common & kAn100Full) != 0;
        if (anComplete_) {
            // Puts the negotiated result into the control register, so the driver reads there what
            // was agreed. In forced mode the same bits are the input and stay as written.
            bmcr_ = uint16_t((bmcr_ & ~(kBmcrSpeed100 | kBmcrFullDuplex)) |
                             (speed10_ ? 0 : kBmcrSpeed100) | (fullDuplex_ ? kBmcrFullDuplex : 0));
        }
    } else {
        speed10_ = !(bmcr_ & kBmcrSpeed100);
        fullDuplex_ = (bmcr_ & kBmcrFullDuplex) != 0;
    }
}

uint32_t Rtl8139Model::readLocked(uint32_t offset, int width) {
    switch (offset) {
    case kChipCmd: {
        uint8_t v = chipCmd_ & (kCmdRxEnable | kCmdTxEnable);
        // Reading moves a reset forward. With kResetPolls at 2, the first two reads show the busy
        // bit and the third shows it clear.
        if (resetPolls_ > 0) {
            --resetPolls_;
            v |= kCmdReset;
        }
        return v;
    }
    case kIntrMask: return intrMask_;
    case kIntrStatus: return intrStatus_;
    // The version bits come from version_, whatever the driver wrote there.
    case kTxConfig: return (txConfig_ & ~kTxVersionMask) | version_;
    case kRxConfig: return rxConfig_;
    case kRxMissed: return rxMissed_;
    case kMediaStatus: {
        const bool link = (bmsr() & kBmsrLink) != 0;
        // Speed and link failure are worked out afresh at each read; the other bits come from the
        // window. The 10 Mbit/s bit shows only while the link is up.
        uint8_t v = read8(kMediaStatus) & uint8_t(~(kMsSpeed10 | kMsLinkFail));
        if (!link) v |= kMsLinkFail;
        if (link && speed10_) v |= kMsSpeed10;
        return v;
    }
    case kBmcr:
        // The count drops before the value is returned, so with kResetPolls at 2 the first read
        // still shows the reset bit and the second already shows it clear, one read sooner than
        // kChipCmd.
        if (phyResetPolls_ > 0 && --phyResetPolls_ == 0) bmcr_ &= ~kBmcrReset;
        return bmcr_;
    case kBmsr: return bmsr();
    case kAnar: return anar_;
    case kAnlpar: return (carrier_ && anComplete_) ? kPartnerAbility : 0;
    default: break;
    }
    uint32_t v = 0;
    // Plain registers are assembled low byte first: bytes 0x00 and 0x06 read with width 2 give
    // 0x600. The registers handled above ignore width and return their whole value.
    for (int i = 0; i < width; ++i) v |= uint32_t(read8(offset + uint32_t(i))) << (8 * i);
    return v;
}

// Clears the interrupt state, the enables and the ring positions, and lifts the halt set by
// dmaFault(). The configuration registers, the window and the PHY keep their values. The closing
// updateIrq() lowers a line that was still high.
void Rtl8139Model::softwareReset() {
    intrMask_ = intrStatus_ = 0;
    chipCmd_ = 0;
    rxMissed_ = 0;
    txIndex_ = rxIndex_ = 0;
    dmaHalted_ = false;
    resetPolls_ = kResetPolls;
    updateIrq();
}

void Rtl8139Model::phyWrite(uint32_t offset, uint16_t value) {
    if (offset == kAnar) {
        // A new advertisement only takes effect when linkResolve() next runs, on a control
        // register write or a carrier change.
        anar_ = value;
        return;
    }
    if (value & kBmcrReset) {
        bmcr_ = kBmcrAfterReset | kBmcrReset;
        anar_ = 0x01E1;
        phyResetPolls_ = kResetPolls;
        anComplete_ = carrier_;
    } else {
        const bool restart = (value & kBmcrAnRestart) != 0;
        const bool anWasOn = (bmcr_ & kBmcrAnEnable) != 0;
        // The restart bit is acted on but not stored, so it never reads back as set.
        bmcr_ = uint16_t(value & ~kBmcrAnRestart);
        // Negotiation completes at once against the modelled partner.
        if ((bmcr_ & kBmcrAnEnable) && (restart || !anWasOn)) anComplete_ = carrier_;
    }
    linkResolve();
}

void Rtl8139Model::writeLocked(uint32_t offset, int width, uint32_t value) {
    switch (offset) {
    case kChipCmd:
        // A reset overrides the enable bits of the same write: both engines end up disabled.
        if (value & kCmdReset) {
            softwareReset();
            return;
        }
        chipCmd_ = uint8_t(value & (kCmdRxEnable | kCmdTxEnable));
        return;
    case kIntrMask:
        intrMask_ = uint16_t(value);
        updateIrq();
        return;
    case kIntrStatus:
        // With status 0x0005, writing 0x0001 leaves 0x0004. The line then drops only if no
        // remaining bit is enabled in the mask.
        intrStatus_ &= uint16_t(~value);   // write one to clear
        updateIrq();
        return;
    case kTxConfig: txConfig_ = value; return;
    case kRxConfig: rxConfig_ = value; return;
    // Any write clears the count, whatever its value.
    case kRxMissed: rxMissed_ = 0; return;
    case kBmcr:
    case kAnar: phyWrite(offset, uint16_t(value)); return;
    case kBmsr:
    case kAnlpar: return;   // read only
    case kTpPoll: return;   // a kick, handled by write()
    default: break;
    }
    for (int i = 0; i < width; ++i) write8(offset + uint32_t(i), uint8_t(value >> (8 * i)));
}

void Rtl8139Model::raise(uint16_t bits) {
    intrStatus_ |= bits;
    updateIrq();
}

void Rtl8139Model::updateIrq() {
    const bool level = (intrStatus_ & intrMask_) != 0;
    // Low staying low is not reported, but a high level is passed on again at each call, so a new
    // cause reaches bus_.irq even while the line is already up. This runs under mutex_ when it
    // comes from write() or setCarrier(), so bus_.irq must not call back into the model.
    if (level == lastIrq_ && !level) return;
    lastIrq_ = level;
    if (bus_.irq) bus_.irq(level);
}

void Rtl8139Model::dmaFault() {
    ++counters_.dma_faults;
    dmaHalted_ = true;   // the engines stop until the driver resets the chip
    // Called before the interrupt is raised, so its effects are in place when the driver is told.
    // The caller holds mutex_.
    if (bus_.system_error) bus_.system_error();
    raise(kIntSysErr);
}

void Rtl8139Model::setCarrier(bool up) {
    std::lock_guard<std::mutex> lk(mutex_);
    // A repeated report of the same state must not raise another link-change interrupt.
    if (carrier_ == up) return;
    carrier_ = up;
    // Follows the carrier even with auto-negotiation off, where bmsr() ignores it.
    anComplete_ = up;
    linkResolve();
    raise(kIntLinkChg);
}

bool Rtl8139Model::carrier() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return carrier_;
}

void Rtl8139Model::armFaults(const RtlFaults& faults) {
    std::lock_guard<std::mutex> lk(mutex_);
    // Replaces the whole set, so faults armed earlier and not given again are dropped.
    faults_ = faults;
}

RtlFaults Rtl8139Model::faults() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return faults_;
}

void Rtl8139Model::raisePciError() {
    std::lock_guard<std::mutex> lk(mutex_);
    dmaFault();
}

void Rtl8139Model::setRevision(uint32_t txConfigVersion) {
    std::lock_guard<std::mutex> lk(mutex_);
    // Masked so that it cannot disturb the configuration bits it is combined with on a kTxConfig
    // read.
    version_ = txConfigVersion & kTxVersionMask;
}

RtlCounters Rtl8139Model::counters() const {
    std::lock_guard<std::mutex> lk(mutex_);
    // The copy is made under the lock, so the figures belong to one moment.
    return counters_;
}

}  // namespace host::nic
