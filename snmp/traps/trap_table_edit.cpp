// The trap destination rows: their fields, the defaults of a registered row, the table as the
// line interface edits it (copies of the table that the caller stages), and the table key's
// store callback, which keeps the used-row count. A unit of its own (snmp_trap_table), so
// that the line interface links it without the agent.
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/snmp_keys.h"
#include "snmp/traps/trap_private.h"
#include "snmp/traps/trap_table.h"

static_assert(kTrapDestTableBytes == uint32_t(kTrapRows * kTrapRowSize), "the table's size");
static_assert(kTrapDestTableRows == kTrapRows, "the table's rows");

const char kTrapDefaultCommunity[] = "mordex";

uint16_t trapRowU16(const uint8_t* row, int at) {
    uint16_t v;
    std::memcpy(&v, row + at, 2);
    return v;
}

void trapRowPutU16(uint8_t* row, int at, uint16_t value) { std::memcpy(row + at, &value, 2); }

void addDefaults(uint8_t* row) {
    std::memset(row + kTrapCommunity, 0, 33);
    std::memcpy(row + kTrapCommunity, kTrapDefaultCommunity, sizeof kTrapDefaultCommunity - 1);
    row[kTrapVersion] = kVersionV1Trap;
    trapRowPutU16(row, kTrapTimeout, 2);
    row[kTrapRetries] = 3;
}

namespace {

uint32_t addressOf(const uint8_t* row) {
    uint32_t a;
    std::memcpy(&a, row + kTrapAddr, 4);
    return a;
}

}  // namespace

int trapDestTableList(const uint8_t* table, TrapDestination* out, int room) {
    int n = 0;
    for (int r = 0; r < kTrapRows && n < room; ++r) {
        const uint8_t* row = table + kTrapRowSize * r;
        if (row[kTrapKind] != 1) continue;
        TrapDestination& d = out[n++];
        d.address = addressOf(row);
        std::memcpy(d.community, row + kTrapCommunity, 32);
        d.community[32] = 0;
        d.port = trapRowU16(row, kTrapPort);
    }
    return n;
}

int trapDestTablePut(uint8_t* table, const TrapDestination& d) {
    uint8_t* row = nullptr;
    for (int r = 0; r < kTrapRows && !row; ++r) {
        uint8_t* at = table + kTrapRowSize * r;
        if (at[kTrapKind] == 1 && addressOf(at) == d.address) row = at;
    }
    if (!row) {
        for (int r = 0; r < kTrapRows && !row; ++r)
            if (table[kTrapRowSize * r + kTrapKind] == 0) row = table + kTrapRowSize * r;
        if (!row) return -1;
        std::memset(row, 0, kTrapRowSize);
        row[kTrapKind] = 1;
        std::memcpy(row + kTrapAddr, &d.address, 4);
        addDefaults(row);
    }
    std::memset(row + kTrapCommunity, 0, 33);
    std::memcpy(row + kTrapCommunity, d.community, strnlen(d.community, 32));
    trapRowPutU16(row, kTrapPort, d.port);
    trapRowPutU16(row, kTrapFlags, trapRowU16(row, kTrapFlags) | kTrapFlagOwn);
    return 0;
}

void trapDestTableClearOwn(uint8_t* table) {
    for (int r = 0; r < kTrapRows; ++r) {
        uint8_t* row = table + kTrapRowSize * r;
        if (row[kTrapKind] != 1) continue;
        const uint16_t flags = trapRowU16(row, kTrapFlags) & ~kTrapFlagOwn;
        trapRowPutU16(row, kTrapFlags, flags);
        if (flags == 0) std::memset(row, 0, kTrapRowSize);
    }
}

int trapDestTableUsed(const uint8_t* table) {
    int n = 0;
    for (int r = 0; r < kTrapRows; ++r) n += table[kTrapRowSize * r + kTrapKind] != 0;
    return n;
}

extern "C" int snmpDmTrapDestSet(void* context, void* buffer, uint32_t key, uint32_t length,
                                 uint32_t index) {
    const int r = dmSetDefault(context, buffer, key, length, index);
    // Whoever stores the table (an SNMP SET, a telnet or TFTP configurator's commit), the count
    // follows it.
    if (r == 0 && length >= kTrapDestTableBytes)
        dmSetUint32(cKeyTrapDestNum, uint32_t(trapDestTableUsed(static_cast<uint8_t*>(buffer))), 0);
    return r;
}
