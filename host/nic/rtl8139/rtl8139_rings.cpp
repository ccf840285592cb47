// The descriptor engines of the RTL8139C+ in C+ mode: the transmit ring walked on a poll, the
// receive ring filled from the wire or from the MAC loopback, and the receive filters. Every
// descriptor and buffer goes through the bus's checked DMA; an address outside the card's
// memory halts the engines and raises the system-error interrupt.
#include <algorithm>
#include <cstring>

#include "host/nic/rtl8139/rtl8139_model.h"
#include "host/nic/rtl8139/rtl8139_offload.h"
#include "host/nic/rtl8139/rtl8139_regs.h"

namespace host::nic {
using namespace rtl;

namespace {
constexpr size_t kMinFrame = 14;
constexpr size_t kCorruptAt = 200;   // where a failing self-test corrupts a looped frame

struct Desc {
    uint32_t w[4];
};
}  // namespace

void Rtl8139Model::transmitRing(std::vector<std::vector<uint8_t>>& out) {
    if (!(chipCmd_ & kCmdTxEnable) || dmaHalted_) return;
    const uint32_t ring = readLocked(kTnpds, 4);
    bool sent = false;
    for (uint32_t n = 0; n < kMaxRing && !dmaHalted_; ++n) {
        if (!transmitOne(ring, out)) break;
        sent = true;
    }
    if (sent) updateIrq();
}

// One frame from the ring (one or more descriptors, first to last segment); false when the
// next descriptor is the driver's.
bool Rtl8139Model::transmitOne(uint32_t ring, std::vector<std::vector<uint8_t>>& out) {
    std::vector<uint8_t> frame;
    std::vector<std::pair<uint32_t, uint32_t>> segs;   // descriptor address, its word 0
    uint32_t index = txIndex_;
    Desc d{};
    for (uint32_t seg = 0; seg < kMaxRing; ++seg) {
        const uint32_t at = ring + index * kDescBytes;
        if (!bus_.dma_read(at, &d, sizeof d)) {
            dmaFault();
            return false;
        }
        if (!(d.w[0] & kDescOwn)) return false;   // a frame not complete yet stays
        const uint32_t len = d.w[0] & ((d.w[0] & kTxLargeSend) ? kTxLargeLenMask : kDescLenMask);
        const size_t old = frame.size();
        frame.resize(old + len);
        if (len && !bus_.dma_read(d.w[2], frame.data() + old, len)) {
            dmaFault();
            return false;
        }
        segs.emplace_back(at, d.w[0]);
        index = (d.w[0] & kDescEor) ? 0 : (index + 1) % kMaxRing;
        if (d.w[0] & kDescLs) break;
    }
    const bool large = (d.w[0] & kTxLargeSend) != 0;
    // The checksum requests share their bits with the segment size of a large send.
    if (!large && (d.w[0] & (kTxIpCs | kTxTcpCs | kTxUdpCs))) {
        txFillChecksums(frame.data(), frame.size(), d.w[0] & kTxIpCs, d.w[0] & kTxTcpCs,
                        d.w[0] & kTxUdpCs);
        ++counters_.tx_checksummed;
    }

    uint32_t status = 0;
    bool aborted = false;
    if (faults_.excessive_collisions > 0) {
        --faults_.excessive_collisions;
        status = kTxErrSummary | kTxExcessColl;
        aborted = true;
    } else if (faults_.collisions > 0) {
        --faults_.collisions;
        status = (std::min<uint32_t>(faults_.collisions_each, 15) & 0xF) << kTxCollShift;
    }
    // Hand every descriptor of the frame back; the last one carries the status.
    for (size_t i = 0; i < segs.size(); ++i) {
        const bool last = i + 1 == segs.size();
        uint32_t w0 = (segs[i].second & (kDescEor | kDescFs | kDescLs | kTxLargeLenMask)) |
                      (last ? status : 0);
        if (!bus_.dma_write(segs[i].first, &w0, sizeof w0)) {
            dmaFault();
            return false;
        }
    }
    txIndex_ = index;
    if (aborted) {
        ++counters_.tx_aborted;
        intrStatus_ |= kIntTxErr;
        return true;
    }
    intrStatus_ |= kIntTxOk;
    std::vector<std::vector<uint8_t>> pieces;
    if (large) {
        pieces = txSegment(frame, (d.w[0] >> kTxMssShift) & kTxMssMask);
        ++counters_.tx_large;
    }
    else pieces.push_back(std::move(frame));
    for (auto& f : pieces) {
        ++counters_.tx_frames;
        counters_.tx_octets += f.size();
        if ((txConfig_ & kTxLoopback) == kTxLoopback) {
            if (faults_.fail_selftest && f.size() > kCorruptAt) f[kCorruptAt] ^= 0xFF;
            receiveOne(f.data(), f.size());
        } else {
            out.push_back(std::move(f));
        }
    }
    return true;
}

void Rtl8139Model::receive(const uint8_t* const* frames, const size_t* lengths, size_t count) {
    std::lock_guard<std::mutex> lk(mutex_);
    // Frames from the wire do not enter while the MAC loops its own frames back.
    if ((txConfig_ & kTxLoopback) == kTxLoopback) return;
    for (size_t i = 0; i < count; ++i) receiveOne(frames[i], lengths[i]);
    updateIrq();
}

void Rtl8139Model::receiveQueued(const uint8_t* frame, size_t length) {
    std::lock_guard<std::mutex> lk(mutex_);
    if ((txConfig_ & kTxLoopback) != kTxLoopback) receiveOne(frame, length);
}

void Rtl8139Model::receiveDone() {
    std::lock_guard<std::mutex> lk(mutex_);
    updateIrq();
}

void Rtl8139Model::receive(const std::vector<uint8_t>& frame) {
    const uint8_t* p = frame.data();
    const size_t n = frame.size();
    receive(&p, &n, 1);
}

bool Rtl8139Model::accepts(const uint8_t* frame, size_t length, uint32_t& flags) const {
    if (length < kMinFrame) return false;
    static const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    flags = 0;
    bool accept = (rxConfig_ & kRxAllPhys) != 0;
    if (std::memcmp(frame, kBroadcast, 6) == 0) {
        flags = kRxBcast;
        return accept || (rxConfig_ & kRxBroadcast);
    }
    if (frame[0] & 1) {
        flags = kRxMcast;
        const uint32_t bit = rtlMulticastCrc(frame) >> 26;
        const bool hashed = (window_[kMar0 + bit / 8] >> (bit % 8)) & 1;
        return accept || ((rxConfig_ & kRxMulticast) && hashed);
    }
    if (std::memcmp(frame, &window_[kIdr0], 6) == 0) {
        flags = kRxPhysMatch;
        return accept || (rxConfig_ & kRxOwnPhys);
    }
    return accept;
}

void Rtl8139Model::receiveOne(const uint8_t* frame, size_t length) {
    if (!(chipCmd_ & kCmdRxEnable) || dmaHalted_) return;
    uint32_t flags = 0;
    if (!accepts(frame, length, flags)) {
        ++counters_.rx_filtered;
        return;
    }
    std::vector<uint8_t> stretched;
    if (faults_.oversize > 0) {
        --faults_.oversize;
        stretched.assign(frame, frame + length);
        stretched.resize(std::max<size_t>(length, kMaxLinkFrame), 0);
        frame = stretched.data();
        length = stretched.size();
    }
    const uint32_t rxMax = readLocked(kRxMaxSize, 2);
    if (length + kFcsBytes > rxMax) {
        ++counters_.rx_oversize;
        intrStatus_ |= kIntRxErr;
        return;
    }
    if (faults_.crc_errors > 0) {
        --faults_.crc_errors;
        flags |= kRxCrcErr;
    } else if (faults_.alignment_errors > 0) {
        --faults_.alignment_errors;
        flags |= kRxAlignErr;
    }
    if (!storeFrame(frame, length, flags)) return;
    if (flags & (kRxCrcErr | kRxAlignErr)) {
        ++counters_.rx_errors_flagged;
        intrStatus_ |= kIntRxErr;
        return;
    }
    ++counters_.rx_frames;
    counters_.rx_octets += length;
    intrStatus_ |= kIntRxOk;
}

// Writes frame and FCS into the descriptors from the current one on, as many as the frame
// needs at their buffer sizes (never past a buffer); false when the ring had no room.
bool Rtl8139Model::storeFrame(const uint8_t* frame, size_t length, uint32_t flags) {
    const uint32_t ring = readLocked(kRdsar, 4);
    if (faults_.skip_descriptor > 0) {
        --faults_.skip_descriptor;
        Desc d{};
        if (!bus_.dma_read(ring + rxIndex_ * kDescBytes, &d, sizeof d)) {
            dmaFault();
            return false;
        }
        rxIndex_ = (d.w[0] & kDescEor) ? 0 : (rxIndex_ + 1) % kMaxRing;
    }
    uint32_t fcs = ethernetFcs(frame, length);
    if (flags & kRxCrcErr) fcs = ~fcs;
    uint8_t fcsBytes[kFcsBytes];
    for (size_t i = 0; i < kFcsBytes; ++i) fcsBytes[i] = uint8_t(fcs >> (8 * i));
    uint32_t status = flags;
    if (readLocked(kCPlusCmd, 2) & kCpRxChecksum) status |= rxChecksumStatus(frame, length);

    // The frame and its FCS go into the buffers as one run of bytes, straight from the frame.
    const size_t total = length + kFcsBytes;
    auto write = [&](uint32_t to, size_t from, size_t n) {
        if (from < length) {
            const size_t part = std::min(n, length - from);
            if (!bus_.dma_write(to, frame + from, part)) return false;
            to += uint32_t(part), from += part, n -= part;
        }
        return n == 0 || bus_.dma_write(to, fcsBytes + (from - length), n);
    };
    size_t done = 0;
    bool firstSeg = true;
    while (done < total) {
        const uint32_t at = ring + rxIndex_ * kDescBytes;
        Desc d{};
        if (!bus_.dma_read(at, &d, sizeof d)) {
            dmaFault();
            return false;
        }
        if (!(d.w[0] & kDescOwn)) {
            ++counters_.rx_no_descriptor;
            rxMissed_ = (rxMissed_ + 1) & 0xFFFFFF;
            intrStatus_ |= kIntRxNoDesc;
            return false;
        }
        const size_t room = d.w[0] & kDescLenMask;
        const size_t take = std::min(room, total - done);
        if (take && !write(d.w[2], done, take)) {
            dmaFault();
            return false;
        }
        done += take;
        const bool last = done == total;
        uint32_t w0 = (d.w[0] & kDescEor) | (firstSeg ? kDescFs : 0);
        w0 |= last ? (kDescLs | status | uint32_t(total)) : uint32_t(take);
        if (!bus_.dma_write(at, &w0, sizeof w0)) {
            dmaFault();
            return false;
        }
        rxIndex_ = (d.w[0] & kDescEor) ? 0 : (rxIndex_ + 1) % kMaxRing;
        firstSeg = false;
        if (room == 0) break;   // a zero-sized buffer takes nothing: stop rather than spin
    }
    return done == total;
}

}  // namespace host::nic
