// The application side of the engine's tests: a buffer pool, the sent bytes per connection
// and the ends, without sockets or tasks.
#pragma once

#include <string>

#include "engines/http/ews.h"

namespace ewstest {

struct Connection {
    std::string sent;
    bool ended = false;
    int flowControlled = 0;
    EwsContext context = nullptr;
};

// Pool buffers of this many bytes (small, so answers span several).
constexpr uint32_t kBufferBytes = 512;

// Feeds text to the connection in pieces of `piece` bytes; the last status.
int feed(Connection& c, const std::string& text, size_t piece = 1 << 20);
Connection* open();
void resetApp();
int buffersInUse();

// What ewaFilePost answers: the file system handle and a handle, or none.
extern int g_postFs;
extern EwsFileHandle g_postHandle;
extern int g_resumes;

}  // namespace ewstest
