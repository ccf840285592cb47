// The TCP settings the card's configuration hands the stack through socket ioctls: the
// segment-size policy and the single-print-connection switch. They are kept here for the
// socket layer's hooks to read.
#include <atomic>

#include "stack/sockets/socket_api.h"
#include "stack/sockets/socket_table.h"

namespace {

constexpr int kMssPolicy = int(0xc0047379u);             // SIOCSTCPMSSPOLICY
constexpr int kSinglePrintConnection = int(0xc004737bu);  // SIOCSSINGLEPRINTCONN
std::atomic<uint32_t> g_mssPolicy{0};
std::atomic<uint32_t> g_singlePrintConnection{0};

}  // namespace

namespace stack {

bool tcpSettingsIoctl(int command, intptr_t argument, int* result) {
    if (command != kMssPolicy && command != kSinglePrintConnection) return false;
    const uint32_t* value = reinterpret_cast<const uint32_t*>(argument);
    if (!value) {
        *result = -1;
        return true;
    }
    (command == kMssPolicy ? g_mssPolicy : g_singlePrintConnection).store(*value);
    *result = 0;
    return true;
}

}  // namespace stack

extern "C" {

uint32_t stackTcpMssPolicy(void) { return g_mssPolicy.load(); }
uint32_t stackSinglePrintConnection(void) { return g_singlePrintConnection.load(); }

}  // extern "C"
