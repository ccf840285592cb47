// What the stack remembers per descriptor: the registered family that owns it and the
// print-socket mark. Private to stack/sockets.
#pragma once

#include <cstdint>

struct SocketFamilyOps;
namespace vx {
struct sockaddr;
}

namespace stack {

// Descriptors the table can hold; the process limit keeps Linux descriptors below it.
constexpr int kMaxSocketDescriptors = 2048;

const SocketFamilyOps* familyOpsOfFamily(int family);
// The family that owns a descriptor, or null for a Linux socket (or no socket).
const SocketFamilyOps* familyOpsOfDescriptor(int fd);
// A new socket took the descriptor number: forget what an old one left there.
void adoptDescriptor(int fd, const SocketFamilyOps* ops);
// Takes the descriptor out of the table and gives back the family that owned it.
const SocketFamilyOps* releaseDescriptor(int fd);
void markPrintSocket(int fd, bool print);
bool printMark(int fd);
// Takes the two TCP-setting ioctls of any socket (tcp_settings.cpp); false for other commands.
bool tcpSettingsIoctl(int command, intptr_t argument, int* result);
// Takes the system manager's interface request 0xC004697A (interface_request.cpp); false for
// other commands.
bool interfaceRequestIoctl(int command, intptr_t argument, int* result);
// The private ioctls of the family switches and the interface record and flags
// (stack_hooks.cpp); false for other commands.
bool stackSwitchIoctl(int command, intptr_t argument, int* result);
// The single-print-connection rule (stack_hooks.cpp).
bool printListenerPaused(int listener);
void printAccepted(int listener, int client);
void printClosing(int fd);
void printRuleChanged();
// The accept-queue limit of a print listener: the system's maximum while one print
// connection at a time is the rule, else at most seven waiting connections.
int printBacklog();
// Calls fn with every descriptor marked as a print socket.
void forEachPrintSocket(void (*fn)(int fd));
// The family check of connects and sends: 0, or -1 with EAFNOSUPPORT.
int stackStateGate(int fd, const vx::sockaddr* address);

}  // namespace stack
