// What the reactor's files share.
// Private to services/reactor/: included by its own files and tests only.
#pragma once

#include <cstdint>

namespace reactor {

// Logs one event of the reactor with its log code.
void log(uint32_t code, const char* text);

// Descriptor sets of the demultiplexer: one bit per descriptor below kSetBits.
struct FdBits {
    static constexpr int kWords = 2048 / 32;
    uint32_t words[kWords];
    void clear();
    void set(int fd);
    bool has(int fd) const;
};

// One select over the sets (either may be null): ticks 0 polls, kReactorWaitForever waits
// without time-out. The number of ready descriptors with the sets narrowed to them, or -1.
int selectSets(int width, FdBits* read, FdBits* write, int32_t ticks);

}  // namespace reactor
