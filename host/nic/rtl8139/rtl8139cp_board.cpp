// The RTL8139C+ board: the controller model on the host's PCI bus, with its wire and the
// fault commands of the control socket.
#include <cstdlib>
#include <mutex>

#include "host/nic/nic_model.h"
#include "host/nic/rtl8139/rtl8139_model.h"

namespace host::nic {
namespace {

// Joins the controller model to the host as a NicModel. Register accesses and wire frames go down
// into model_, while its DMA, interrupt and outgoing frames come back through the callbacks given
// to its constructor. fault turns text commands into armed counters or immediate events. The
// transmit hook has its own mutex, since it can be replaced while frames are leaving.
constexpr uint8_t kRevisionCPlus = 0x20;

class Rtl8139cpBoard : public NicModel {
public:
    // The callbacks capture this, so the board must stay at one address for its whole life; the
    // mutex member already rules out copying and moving.
    Rtl8139cpBoard()
        : model_(RtlBus{
              [this](uint32_t a, void* to, size_t n) { return dmaRead(a, to, n); },
              [this](uint32_t a, const void* from, size_t n) { return dmaWrite(a, from, n); },
              [this](bool level) { interruptLevel(level); },
              [] {},   // the bus has set the configuration status bits already
              [this](const std::vector<std::vector<uint8_t>>& frames) { transmit(frames); },
          }) {}

    pci::Identity identity() const override {
        pci::Identity id;
        id.vendor = kRtlVendor;
        id.device = kRtlDevice;
        id.revision = kRevisionCPlus;
        id.barBytes[0] = kRtlWindowBytes;
        return id;
    }
    uint32_t read(int bar, uint32_t offset, int width) override {
        // Reads of another BAR return all ones, as on a PCI bus where no device answers.
        return bar == 0 ? model_.read(offset, width) : 0xFFFFFFFFu;
    }
    void write(int bar, uint32_t offset, int width, uint32_t value) override {
        if (bar == 0) model_.write(offset, width, value);
    }
    // A failed DMA: the model has raised its system-error status already.
    void pciError() override {}

    void setTransmit(Transmit transmit) override {
        std::lock_guard<std::mutex> lk(transmitMutex_);
        transmit_ = std::move(transmit);
    }
    // Each frame takes the model's lock separately, and receiveDone then updates the interrupt
    // line once for the batch. Without that last call the status bits would be set but the line
    // would not follow.
    void receive(const FrameRef* frames, size_t count) override {
        for (size_t i = 0; i < count; ++i) model_.receiveQueued(frames[i].data, frames[i].length);
        model_.receiveDone();
    }
    void setCarrier(bool up) override { model_.setCarrier(up); }
    // Transmit kicks are served in the register write; negotiation completes at once.
    void step() override {}

    std::string fault(const std::vector<std::string>& words) override;
    // rxErrors joins two outcomes: frames stored with an error flag and frames dropped as too
    // long. Neither kind is in rxFrames, so 2 flagged and 1 oversize add 3 here and nothing there.
    ModelCounters counters() const override {
        const RtlCounters c = model_.counters();
        ModelCounters m;
        m.rxFrames = c.rx_frames;
        m.rxOctets = c.rx_octets;
        m.txFrames = c.tx_frames;
        m.txOctets = c.tx_octets;
        m.rxMissed = c.rx_no_descriptor;
        m.rxFiltered = c.rx_filtered;
        m.rxErrors = c.rx_errors_flagged + c.rx_oversize;
        m.txErrors = c.tx_aborted;
        m.txLarge = c.tx_large;
        m.txChecksummed = c.tx_checksummed;
        return m;
    }
    std::string name() const override { return "rtl8139cp"; }

    Rtl8139Model& model() { return model_; }

private:
    // The hook is copied under the lock and called after it is released, so a slow hook doesn't
    // block setTransmit. The refs are built from pointers into frames, so the hook must finish
    // with the bytes before it returns.
    void transmit(const std::vector<std::vector<uint8_t>>& frames) {
        Transmit t;
        {
            std::lock_guard<std::mutex> lk(transmitMutex_);
            t = transmit_;
        }
        if (!t || frames.empty()) return;
        std::vector<FrameRef> refs;
        refs.reserve(frames.size());
        for (const auto& f : frames) refs.push_back(FrameRef{f.data(), f.size()});
        t(refs.data(), refs.size());
    }

    Rtl8139Model model_;
    std::mutex transmitMutex_;
    Transmit transmit_;
};

// Base 0 takes decimal, hex and octal: 0x10 is 16 and 010 is 8. The fallback covers only a missing
// word; text that is no number yields 0.
uint32_t countArg(const std::vector<std::string>& words, size_t at, uint32_t fallback) {
    return words.size() > at ? uint32_t(std::strtoul(words[at].c_str(), nullptr, 0)) : fallback;
}

// Counts add to what is still armed: crc 3 with two left makes five. Commands that act at once
// return early and never reach armFaults.
std::string Rtl8139cpBoard::fault(const std::vector<std::string>& words) {
    if (words.empty()) return "error: no fault named";
    const std::string& w = words[0];
    RtlFaults f = model_.faults();
    if (w == "crc") f.crc_errors += countArg(words, 1, 1);
    else if (w == "align") f.alignment_errors += countArg(words, 1, 1);
    else if (w == "oversize") f.oversize += countArg(words, 1, 1);
    else if (w == "skip-desc") f.skip_descriptor += countArg(words, 1, 1);
    else if (w == "collision") {
        // The argument is the number of collisions per frame, not of frames: collision 4 arms one
        // more frame and sets 4 for all those still armed. The model caps the reported number at
        // 15.
        f.collisions += 1;
        f.collisions_each = countArg(words, 1, 1);
    } else if (w == "excess-collision") f.excessive_collisions += countArg(words, 1, 1);
    else if (w == "selftest-fail") f.fail_selftest = countArg(words, 1, 1) != 0;
    else if (w == "pci-error") {
        // The board sets the configuration status itself, because the system_error callback it
        // gives the model does nothing.
        raiseConfigStatus(pci::kStatusSignaledSerr);
        model_.raisePciError();
        return "ok pci-error";
    } else if (w == "link" && words.size() > 1 && (words[1] == "up" || words[1] == "down")) {
        model_.setCarrier(words[1] == "up");
        return "ok link " + words[1];
    } else if (w == "revision" && words.size() > 1) {
        model_.setRevision(countArg(words, 1, 0x74000000u));
        return "ok revision";
    } else {
        // A link command without up or down, or a revision without a value, ends here too.
        return "error: unknown fault " + w;
    }
    model_.armFaults(f);
    return "ok " + w;
}

}  // namespace

std::shared_ptr<NicModel> makeRtl8139cpModel(const BoardOptions&) {
    return std::make_shared<Rtl8139cpBoard>();
}

}  // namespace host::nic
