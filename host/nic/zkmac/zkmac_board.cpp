// The integrated-MAC board: the ASIC's MAC model as a device of the card's PCI bus, with its
// frames to the wire and the fault commands of the control socket.
#include <cstdlib>
#include <mutex>

#include "host/nic/nic_model.h"
#include "host/seam/zk_asic_ids.h"
#include "host/seam/zkmac_hw.h"
#include "host/nic/zkmac/zkmac_model.h"

namespace host::nic {

namespace {

// Adapts ZkmacModel to the NicModel interface: bus accesses and received frames go straight into
// the model, while DMA, interrupts and transmitted frames come back through the callbacks built in
// bus(). The model does its own locking; the mutex here guards just the transmit handler.
class ZkmacBoard : public NicModel {
public:
    explicit ZkmacBoard(const BoardOptions& options) : model_(bus(), variant(options)) {}

    pci::Identity identity() const override {
        pci::Identity id;
        id.vendor = zkasic::kVendorId;
        id.device = zkasic::kDeviceId;
        id.revision = zkasic::kRevision;
        id.classCode = zkasic::kClassEthernet;
        id.barBytes[0] = zkhw::kBar0Bytes;
        id.barBytes[1] = zkhw::kBar1Bytes;
        return id;
    }
    uint32_t read(int bar, uint32_t offset, int width) override {
        return model_.read(bar, offset, width);
    }
    void write(int bar, uint32_t offset, int width, uint32_t value) override {
        model_.write(bar, offset, width, value);
    }
    // The model raised its own error when the transfer failed.
    void pciError() override {}

    // The lock is also held while the handler runs, so a replacement waits for a transmit in
    // progress, and the handler itself must not call setTransmit.
    void setTransmit(Transmit transmit) override {
        std::lock_guard<std::mutex> lk(transmitMutex_);
        transmit_ = std::move(transmit);
    }
    // Splits the frame references into parallel pointer and length arrays; the bytes are not
    // copied here, so they must stay valid until the call returns.
    void receive(const FrameRef* frames, size_t count) override {
        std::vector<const uint8_t*> data(count);
        std::vector<size_t> lengths(count);
        for (size_t i = 0; i < count; ++i) {
            data[i] = frames[i].data;
            lengths[i] = frames[i].length;
        }
        model_.receive(data.data(), lengths.data(), count);
    }
    void setCarrier(bool up) override { model_.setCarrier(up); }
    void step() override {}   // every register access and frame completes in its call

    std::string fault(const std::vector<std::string>& w) override {
        if (w.empty()) return "error: no fault named";
        ZkmacFaults f;
        const std::string& k = w[0];
        // Base 0 accepts decimal, 0x hex and leading-zero octal; text that is no number gives 0,
        // and a missing argument counts as 1.
        const uint32_t n = w.size() > 1 ? uint32_t(std::strtoul(w[1].c_str(), nullptr, 0)) : 1;
        if (k == "crc") f.crc_errors = 1;
        else if (k == "align") f.alignment_errors = 1;
        else if (k == "oversize") f.oversize = 1;
        else if (k == "skip-desc") f.skip_descriptor = 1;
        else if (k == "collision") { f.collisions = 1; f.collisions_each = n ? n : 1; }
        else if (k == "excess-collision") f.excessive_collisions = 1;
        else if (k == "selftest-fail") f.fail_selftest = w.size() < 2 || n != 0;
        else if (k == "pci-error") { model_.raisePciError(); return "ok"; }
        else if (k == "hold-tx") { model_.holdTransmit(w.size() < 2 || n != 0); return "ok"; }
        else if (k == "link" && w.size() > 1 && (w[1] == "down" || w[1] == "up")) {
            model_.setCarrier(w[1] == "up");
            return "ok";
        } else {
            return "error: unknown fault " + k;
        }
        // Arming replaces the whole fault set, so a new command drops counts not yet used up, and
        // "selftest-fail 0" clears them all. The link, hold-tx and pci-error branches return
        // earlier and leave armed faults alone.
        model_.armFaults(f);
        return "ok";
    }

    ModelCounters counters() const override {
        const ZkmacCounters c = model_.counters();
        ModelCounters m;
        m.rxFrames = c.rx_frames;
        m.rxOctets = c.rx_octets;
        m.txFrames = c.tx_frames;
        m.txOctets = c.tx_octets;
        m.rxMissed = c.rx_no_descriptor;
        m.rxFiltered = c.rx_filtered;
        m.rxErrors = c.rx_errors_flagged + c.rx_length_errors;
        m.txErrors = c.tx_aborted;
        return m;
    }
    std::string name() const override { return "zkmac"; }

private:
    static PhyVariant variant(const BoardOptions& o) {
        PhyVariant v = phyVariant(o.phyId, uint8_t(o.phyPart));
        // MDIO addresses have five bits, so a configured 33 becomes 1.
        v.address = uint8_t(o.phyAddress & 0x1F);
        return v;
    }
    ZkmacBus bus() {
        ZkmacBus b;
        b.dma_read = [this](uint32_t a, void* to, size_t n) { return dmaRead(a, to, n); };
        b.dma_write = [this](uint32_t a, const void* from, size_t n) {
            return dmaWrite(a, from, n);
        };
        b.irq = [this](bool on) { interruptLevel(on); };
        // The references point into the model's vectors, so the handler may use them only until it
        // returns.
        b.transmit = [this](const std::vector<std::vector<uint8_t>>& frames) {
            std::vector<FrameRef> refs;
            refs.reserve(frames.size());
            for (const auto& f : frames) refs.push_back({f.data(), f.size()});
            std::lock_guard<std::mutex> lk(transmitMutex_);
            if (transmit_) transmit_(refs.data(), refs.size());
        };
        return b;
    }

    std::mutex transmitMutex_;
    Transmit transmit_;
    // Declared last so that it is destroyed first, while the mutex and handler its callbacks use
    // still exist.
    ZkmacModel model_;
};

}  // namespace

std::shared_ptr<NicModel> makeZkmacModel(const BoardOptions& options) {
    return std::make_shared<ZkmacBoard>(options);
}

}  // namespace host::nic
