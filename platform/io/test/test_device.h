// A small device for the I/O system's tests: a readable flag, a position and a byte limit
// per write, with every select call recorded.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/io/io.h"

namespace iotest {

// Stands in for a real driver behind the I/O system: each open makes a context, and the list of
// contexts lets a test reach them. The select requests arm and disarm a context's node, while
// becomeReadable and becomeWritable set a flag and wake the contexts from the test's side. The
// mutex guards the list and lastRest; flags and counters that other threads touch are atomic. The
// remaining plain fields are set by the test between its calls.
class TestDevice : public VxwDevice {
public:
    explicit TestDevice(const char* name) : VxwDevice(name) {}
    ~TestDevice() override = default;

    VxwDeviceContext* open(const char* rest, int, int) override {
        std::lock_guard<std::mutex> lk(m);
        lastRest = rest;
        auto* c = new VxwDeviceContext(this);
        contexts.push_back(c);
        // On a refused open, the context just added is still last in the list because the lock is
        // held, so pop_back removes that one.
        return failOpen ? (delete c, contexts.pop_back(), nullptr) : c;
    }
    int close(VxwDeviceContext* c) override {
        std::lock_guard<std::mutex> lk(m);
        std::erase(contexts, c);
        delete c;
        return 0;
    }
    // Takes at most writeLimit bytes: 5 with a limit of 3 returns 3 and adds 3 to written.
    int write(VxwDeviceContext*, const char*, int n) override {
        int take = n < writeLimit ? n : writeLimit;
        written += take;
        return take;
    }
    int ioctl(VxwDeviceContext* c, int cmd, intptr_t arg) override {
        auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(arg);
        switch (cmd) {
            case FIOSELECT:
                // Arm first, then look at the flag. The other way round, a change between the two
                // steps would find nobody armed, and the wait would miss it.
                handleSelect(c, node);
                if (selWakeupType(node) == SELREAD ? readable.load() : writable.load()) {
                    if (selWakeupType(node) == SELREAD) wakeupReader(c);
                    else wakeupWriter(c);
                }
                ++selects;
                return 0;
            case FIOUNSELECT:
                handleUnselect(c, node);
                ++unselects;   // counted last: a test that sees it may look at the context
                return 0;
            case FIOSEEK: position = int(arg); return 0;
            case FIOWHERE: *reinterpret_cast<int*>(arg) = position; return 0;
            // What is left behind the position: 100 - 35 = 65.
            case FIONREAD: *reinterpret_cast<int*>(arg) = size - position; return 0;
            default: return VxwDevice::ioctl(c, cmd, arg);
        }
    }
    // Makes the device readable and wakes every armed reader.
    void becomeReadable() {
        // Set before the wakeups: a select that arms too late to be woken then sees the flag
        // itself.
        readable = true;
        std::vector<VxwDeviceContext*> cs;
        {
            std::lock_guard<std::mutex> lk(m);
            // The list is copied so that the wakeups run without the mutex, which open and close
            // also take.
            cs = contexts;
        }
        for (auto* c : cs) wakeupReader(c);
    }
    // The writer's counterpart of becomeReadable, with the same order of flag first and wakeups
    // after.
    void becomeWritable() {
        writable = true;
        std::vector<VxwDeviceContext*> cs;
        {
            std::lock_guard<std::mutex> lk(m);
            cs = contexts;
        }
        for (auto* c : cs) wakeupWriter(c);
    }

    std::mutex m;
    std::vector<VxwDeviceContext*> contexts;
    std::string lastRest;
    bool failOpen = false;
    std::atomic<bool> readable{false}, writable{false};
    std::atomic<int> selects{0}, unselects{0};
    // The default limit is high enough for ordinary writes to go through whole.
    int position = 0, size = 100, writeLimit = 1 << 30, written = 0;
};

}  // namespace iotest
