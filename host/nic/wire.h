// The NIC models' wire: frames to and from the client side. The running card uses an
// AF_PACKET socket on the namespace's wire interface ("wire0"); step-mode unit tests use a
// MemoryWire that keeps what was sent and delivers injected frames in the caller.
// Host side only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host::nic {

constexpr size_t kMaxFrame = 1518;   // destination to the end of the payload, without the FCS
constexpr size_t kMaxWireFrame = 1522;   // with a VLAN tag (dropped by the model as oversize)

struct FrameRef {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

class Wire {
public:
    // Called on the wire's worker thread with each batch of received frames (without FCS),
    // and when the carrier changes.
    struct Sink {
        std::function<void(const FrameRef* frames, size_t count)> frames;
        std::function<void(bool up)> carrier;
    };
    virtual ~Wire() = default;
    // Starts delivering to sink (a worker thread that blocks on the wire; no polling).
    virtual void start(Sink sink) = 0;
    virtual void stop() = 0;   // returns when the worker has ended
    // Sends frames as one batch (one system call where the backend can); returns how many
    // went out. Frames longer than kMaxWireFrame are refused.
    virtual size_t send(const FrameRef* frames, size_t count) = 0;
    virtual bool carrier() const = 0;
};

// AF_PACKET on ifname in the caller's network namespace: promiscuous, the model's own
// transmissions ignored, carrier from the interface's operstate through netlink.
// Null with a reason when the socket cannot be opened.
std::unique_ptr<Wire> openPacketWire(const std::string& ifname, std::string* error);

// An in-memory wire for step-mode tests.
class MemoryWire : public Wire {
public:
    void start(Sink sink) override;
    void stop() override;
    size_t send(const FrameRef* frames, size_t count) override;
    bool carrier() const override;

    // Delivers one frame to the sink in the caller.
    void inject(const std::vector<uint8_t>& frame);
    void setCarrier(bool up);   // the sink's carrier call runs in the caller
    std::vector<std::vector<uint8_t>> takeSent();

private:
    mutable std::mutex mutex_;
    Sink sink_;
    bool carrier_ = true;
    std::vector<std::vector<uint8_t>> sent_;
};

}  // namespace host::nic
