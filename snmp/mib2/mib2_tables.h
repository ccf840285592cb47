// Snapshot-backed scalar groups and tables of the MIB-II network groups: a group builds its
// rows from the stack's MIB-II source, and generic routines answer GET and GETNEXT on them.
// Private to snmp/: included by its own room and the rooms above it, and tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "snmp/base/agent_shared.h"

namespace mib2 {

struct Cell {
    uint8_t tag = 0;  // 0: no value in this column
    uint32_t number = 0;
    std::string bytes;  // strings, and IpAddress as 4 bytes
};

struct Row {
    std::vector<OIDC_T> index;
    std::vector<Cell> cells;  // cells[column - 1]
};

Cell integer(int32_t v);
Cell unsigned32(uint8_t tag, uint32_t v);
Cell octets(const std::string& s);
Cell octets(const std::vector<uint8_t>& b);
Cell ipAddress(uint32_t networkOrder);
Cell zeroDotZero();  // an OBJECT IDENTIFIER column without a value of its own
void appendAddress(std::vector<OIDC_T>& index, uint32_t networkOrder);

// A table (or a scalar group: one row with the empty index, instance .0) whose rows are
// rebuilt at most every few ticks.
struct Table {
    Table(const char* n, std::vector<OIDC_T> e, int cols, bool scalarGroup, std::vector<Row> (*b)())
        : name(n), entry(std::move(e)), columns(cols), scalars(scalarGroup), build(b) {}
    const char* name;
    std::vector<OIDC_T> entry;  // name of the entry (or of the group for scalars)
    int columns;
    bool scalars;
    std::vector<Row> (*build)();
    TESTPROC_T test = nullptr;  // for the writable columns
    SETPROC_T set = nullptr;
    std::vector<int> writable;
    // Filled at run time, under the table's lock: the workers read the snapshot at once.
    std::mutex lock;
    std::vector<Row> rows;
    uint32_t builtAt = 0;
    bool built = false;
};

int registerTable(Table* table);
// Registers only the listed columns.
int registerTable(Table* table, const std::vector<int>& columns);
// Whether an exact instance has a row; a copy of it into row when given.
bool findRow(Table* table, int tcount, const OIDC_T* tlist, Row* row = nullptr);
// Forgets the snapshot, so that a write is seen by the next read.
void invalidate(Table* table);

}  // namespace mib2
