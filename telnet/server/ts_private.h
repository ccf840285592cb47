// What the telnet server's transport (server/) and its session (session/) share: the one
// connection's state, the ring buffers, the session's printf and the line editor.
// Private to telnet/.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "services/zk/zk.h"
#include "telnet/server/ts_buffer.h"

namespace telnet {

// Read results of the line editor (and of every level above it).
enum { TS_LINE = 0, TS_CTRL_C = 3, TS_END = 4, TS_ESCAPE = 27 };
// Line-editor flags: echo (any bit outside 0xc0) and keep the case (0x40).
enum { TS_ECHO_UPPER = 0x1, TS_KEEP_CASE = 0x40, TS_FIELD = 0x4d, TS_COMMAND = 0x41 };

struct Connection {
    std::atomic<bool> active{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> closePending{false};
    std::atomic<int> tasks{0};
    std::atomic<bool> reconfigure{false};   // a save asked for reconfiguration: close with linger 0
    brantle_resource_t* socket = nullptr;
    vx::sockaddr_storage peer{};
    uint8_t options[2][3] = {};             // option code, local state, remote state
};

extern Connection g_conn;
extern cIOBuffer g_input, g_output;
// Serialises accepting a connection and every close path, so that a session is closed once.
extern std::mutex g_exitLock;

// Closes from the network side (the input and output tasks, the listener); under g_exitLock.
void tsClose();
// Closes from the session side; under g_exitLock.
void tsClose2();
// A task of the connection ends: the last one closes the socket. Not under g_exitLock.
void tsTaskEnded();
// Sends bytes on the client socket directly (negotiation answers, the refusal lines).
void tsSendRaw(const void* bytes, int count);
// 1 when this side performs ECHO.
int remoteEcho();
// The peer's address as text (IPv4 dotted, IPv6 without brackets).
void tsPeerText(char* text, int size);

// The session task's body ("pellTelnet").
void tcpTelnetTask();
// The session object's start-up (log module, class state).
void tcpTelnetCreate();

// Formats (at most 281 characters) and queues into the output buffer, each line feed going out
// as carriage return and line feed; nothing while no session is active. Returns the characters
// queued, added carriage returns counted.
int sdprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line editor: 0 a complete line, 3 Ctrl-C, 4 Ctrl-D, time-out or session end, 27 Escape.
// A line longer than size-1 characters is refused whole: *overflow is set and the buffer is
// emptied. bounded: the wait has a limit even when the user time-out is 0 (no limit), as
// before a login, where a client that never answers would keep everyone else out.
int readline(char* buffer, int size, int start, int flags, bool* overflow = nullptr,
             bool bounded = false);
// Yes/no questions: 1 yes, 0 no, or a read result (3, 4, 27).
enum { TS_YN_NO = 0, TS_YN_YES = 1 };
int answer_y_n_w_default(int defaultAnswer);
inline int answer_y_n() { return answer_y_n_w_default(TS_YN_NO); }
// The paging pause: 1 when the answer begins with q, 0 otherwise, or a read result.
int return_to_continue();

}  // namespace telnet
