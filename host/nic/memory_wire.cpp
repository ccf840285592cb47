// The in-memory wire of step-mode tests.
#include "host/nic/wire.h"

#include <utility>

namespace host::nic {

void MemoryWire::start(Sink sink) {
    std::lock_guard<std::mutex> lk(mutex_);
    sink_ = std::move(sink);
}

void MemoryWire::stop() {
    std::lock_guard<std::mutex> lk(mutex_);
    sink_ = Sink{};
}

size_t MemoryWire::send(const FrameRef* frames, size_t count) {
    std::lock_guard<std::mutex> lk(mutex_);
    size_t sent = 0;
    for (size_t i = 0; i < count; ++i) {
        // An over-long frame is skipped and left out of the result, while the frames after it are
        // still stored.
        if (frames[i].length > kMaxWireFrame) continue;
        sent_.emplace_back(frames[i].data, frames[i].data + frames[i].length);
        ++sent;
    }
    return sent;
}

bool MemoryWire::carrier() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return carrier_;
}

void MemoryWire::inject(const std::vector<uint8_t>& frame) {
    Sink sink;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        // The sink is copied under the lock and called after its release, so a sink that calls
        // send() does not deadlock on mutex_.
        sink = sink_;
    }
    FrameRef ref{frame.data(), frame.size()};
    if (sink.frames) sink.frames(&ref, 1);
}

void MemoryWire::setCarrier(bool up) {
    Sink sink;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        carrier_ = up;
        // Copied and called outside the lock as in inject(), so the sink may call carrier() and
        // sees the new state.
        sink = sink_;
    }
    if (sink.carrier) sink.carrier(up);
}

std::vector<std::vector<uint8_t>> MemoryWire::takeSent() {
    std::lock_guard<std::mutex> lk(mutex_);
    // Leaves the list empty, so a later call returns only frames sent since this one.
    return std::exchange(sent_, {});
}

}  // namespace host::nic
