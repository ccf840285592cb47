// "/dev/trapman", the trap distribution device: its requests and records, and what "trapd"
// and the registration code ask of it.
// Private to snmp/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>
#include <functional>

// ioctl requests (beside select and unselect).
enum : int { TRAPMAN_REGISTER = 0x6E, TRAPMAN_WITHDRAW = 0x6F, TRAPMAN_ACK = 0x70, TRAPMAN_FORGET = 0x71 };

struct TrapManRegistration {
    uint32_t oidCount;   // 1 to 8
    uint32_t oid[8];
    uint32_t port;       // printer port 0 to 3
    uint32_t acknowledge;
};

struct TrapManAck {
    uint32_t oidCount;
    uint32_t oid[8];
    uint32_t port;
    uint8_t status;
};

// What a reader reads: one trap per read (0 when none is waiting).
struct TrapManRecord {
    uint32_t requestId;
    uint32_t port;
    uint32_t flags;
    uint32_t oidCount;
    uint32_t oid[8];
    uint8_t type;          // the PML type of the value
    uint32_t valueLength;
    uint8_t value[256];
};

// Creates the device (once) and the console's reader.
void trapManagerCreate(void);
// Hands a printer trap to the registered readers: 1 when a reader acknowledges it.
int TrapThrow(const TrapManRecord& trap);
// The identifiers the readers registered.
bool iTrapOidInUsed(const uint32_t* oid, uint32_t count);
void iTrapTableEach(const std::function<void(const uint32_t*, uint32_t)>& f);
// Writes the acknowledgement 0x87 and the status on the PML trap channel ("trapd"'s).
void trapAcknowledgePrinter(uint8_t status);
