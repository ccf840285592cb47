// The protocol-state reporter: the table of the card's protocols kept in the printer's
// management objects (1.6.1 and the rows of 1.6.3.1).
// Who includes it: printerlink/ctm/ and the rooms above it (pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace printerlink {

// PML value types of the table's cells.
constexpr uint8_t kPmlEnum = 0x04;
constexpr uint8_t kPmlSigned = 0x08;
constexpr uint8_t kPmlString = 0x14;

struct CtmObject {
    std::vector<uint32_t> oid;   // 1.6.1, or 1.6.3.1.<column>.<row>
    uint8_t type = 0;
    uint32_t number = 0;         // enum and integer cells
    std::string text;            // string cells
    uint32_t timeoutMicros = 0;  // how long the printer's answer is waited for
};
// A printer slow at start-up gets long for its answers until the table is first written.
constexpr uint32_t kCtmFirstTableTimeout = 120000000;
constexpr uint32_t kCtmTimeout = 15000000;
// One PML set; -1 on failure, else the answer's outcome (0 and 2 are success).
using CtmSetter = std::function<int(const CtmObject& object)>;

class CtmReporter {
public:
    explicit CtmReporter(CtmSetter set);
    // The keys whose changes rewrite cells, for the rows this card has.
    std::vector<uint32_t> subscriptions() const;
    // Writes 1.6.1 and every row; false when 1.6.1 could not be written.
    bool writeTable();
    // Rewrites what a change of key affects.
    void onChange(uint32_t key);
    // 3 (up) or 4 (down) for a state key's value.
    static uint32_t stateCheck(uint32_t key);

private:
    enum class Kind { NetWare, Dlc, Tcp, AppleTalk, Ftp, Direct, Ipp };
    struct Row {
        Kind kind;
        int number;
    };
    bool setInt(int column, int row, uint8_t type, uint32_t value);
    bool setString(int column, int row, const std::string& text);
    bool set(const CtmObject& object);
    void writeRow(const Row& r);
    void writeNetWareInfo(int row);
    void writeState(const Row& r);
    uint32_t stateKeyOf(Kind kind) const;
    uint32_t codeOf(Kind kind) const;

    CtmSetter set_;
    std::vector<Row> rows_;
    bool complete_ = false;   // the whole table was written once
};

}  // namespace printerlink
