// Inside the DHCPv4 client library: the event record, the library state shared by its tasks,
// and the routines the state handlers and the wire side give each other.
#pragma once

#include <mutex>

#include "dhcp/v4/dhcpc.h"

namespace dhcpc {

enum Source : uint8_t { SRC_AUTO = 0, SRC_USER = 1 };
enum EventType : uint8_t {
    EV_MESSAGE = 0, EV_TIMEOUT = 1, EV_BIND = 2, EV_VERIFY = 3, EV_RELEASE = 4, EV_SHUTDOWN = 5,
    EV_BOUND_MARK = 6,
};
enum Result : int { R_WAIT = 0, R_ERROR = -1, R_DONE = 2, R_AGAIN = 3 };

constexpr int kSlots = 10, kRingEvents = 10;
constexpr int kSlotBytes = 2048;   // one read of the packet device: several records
constexpr uint32_t kMinLease = 60;

struct Event {
    uint8_t source = SRC_AUTO;
    uint8_t type = EV_MESSAGE;
    DhcpLease* lease = nullptr;
    int slot = -1;
    const uint8_t* message = nullptr;   // the IPv4 packet, or the UDP payload (fromSocket)
    int length = 0;
    bool fromSocket = false;
    bool last = false;
};

struct Slot {
    std::atomic<bool> free{true};
    uint8_t buffer[kSlotBytes];
};

struct Library {
    bool initialised = false;
    uint16_t serverPort = 67, clientPort = 68;
    int maxSize = dhcp4::kMaxMessage;
    uint32_t offerWait = 5, minLease = kMinLease;
    int defaultLease = -1;
    DhcpLease* lease = nullptr;         // the one lease slot
    std::mutex ringLock;
    Event ring[kRingEvents];
    int ringHead = 0, ringCount = 0;
    SEM_ID events = nullptr;            // counts queued events
    std::mutex mutex;                   // the valid flags
    Slot slots[kSlots];
    int dataSocket = -1;
    int downPipe = -1;
    SEM_ID readDone = nullptr;
    int arpDevice = -1;
    int readTask = 0, stateTask = 0;
    int (*cache)(int, uint32_t*, int*, const void*) = nullptr;
};
Library& lib();

// Time in whole seconds since boot, scaled; watchdog ticks for a number of such seconds.
uint32_t nowSeconds();
int ticksFor(uint32_t seconds);
uint32_t jittered(uint32_t seconds);   // seconds - 1 or seconds
void arm(DhcpLease& l, uint32_t seconds);
void disarm(DhcpLease& l);
bool queue(const Event& e);

// The state handlers (dhcpc_states.cpp), the table order of the states.
int dispatchState(DhcpLease& l, Event& e);
void leaseCleanup(DhcpLease* l);
int release(DhcpLease& l, bool freeRecord);

// The wire (dhcpc_io.cpp).
int openCapture(DhcpLease& l);
int installFilter(DhcpLease& l);   // the reply filter for the lease's transaction identifier
int broadcast(DhcpLease& l, const uint8_t* dhcp, int length, uint32_t source);
int unicast(const uint8_t* dhcp, int length, uint32_t server);
int arpCheck(uint32_t address, const DhcpLease& l);   // 0 free, -1 in use
void flushCapture(DhcpLease& l);
void warn(uint32_t code, const char* text = nullptr);
void clearWarning(uint32_t code);

}  // namespace dhcpc
