// The trap destination table as the line interface edits it: rows found by address, the
// defaults of a new row, a full table, and withdrawing the card's traps without losing a
// manager's PML registrations.
#include <gtest/gtest.h>

#include <cstring>

#include "snmp/traps/trap_private.h"
#include "snmp/traps/trap_table.h"

namespace {

TrapDestination dest(uint32_t address, const char* community, uint16_t port) {
    TrapDestination d{};
    d.address = address;
    std::strncpy(d.community, community, 32);
    d.port = port;
    return d;
}

TEST(TrapTable, PutFindsTheAddressTakesFreeRowsAndRefusesAFourth) {
    uint8_t table[kTrapDestTableBytes] = {};
    ASSERT_EQ(trapDestTablePut(table, dest(0x0100000a, "one", 1162)), 0);
    ASSERT_EQ(trapDestTablePut(table, dest(0x0200000a, "two", 162)), 0);
    // The same address again updates its row.
    ASSERT_EQ(trapDestTablePut(table, dest(0x0100000a, "again", 2162)), 0);
    ASSERT_EQ(trapDestTableUsed(table), 2);
    const uint8_t* row = table;
    EXPECT_EQ(row[kTrapKind], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(row + kTrapCommunity), "again");
    EXPECT_EQ(trapRowU16(row, kTrapPort), 2162);
    EXPECT_EQ(trapRowU16(row, kTrapFlags), kTrapFlagOwn);
    // A new row has the registration defaults: SNMPv1 traps, inform time-out 2, retries 3.
    EXPECT_EQ(row[kTrapVersion], kVersionV1Trap);
    EXPECT_EQ(trapRowU16(row, kTrapTimeout), 2);
    EXPECT_EQ(row[kTrapRetries], 3);
    ASSERT_EQ(trapDestTablePut(table, dest(0x0300000a, "three", 162)), 0);
    EXPECT_EQ(trapDestTablePut(table, dest(0x0400000a, "four", 162)), -1);

    TrapDestination listed[kTrapDestTableRows];
    ASSERT_EQ(trapDestTableList(table, listed, kTrapDestTableRows), 3);
    EXPECT_EQ(listed[1].address, 0x0200000au);
    EXPECT_STREQ(listed[1].community, "two");
    EXPECT_EQ(listed[1].port, 162);
}

TEST(TrapTable, ClearingTheCardsTrapsKeepsPmlRegistrations) {
    uint8_t table[kTrapDestTableBytes] = {};
    ASSERT_EQ(trapDestTablePut(table, dest(0x0100000a, "one", 162)), 0);
    ASSERT_EQ(trapDestTablePut(table, dest(0x0200000a, "two", 162)), 0);
    uint8_t* second = table + kTrapRowSize;
    trapRowPutU16(second, kTrapFlags, kTrapFlagOwn | kTrapFlagPml);
    trapDestTableClearOwn(table);
    EXPECT_EQ(table[kTrapKind], 0);   // freed
    EXPECT_EQ(second[kTrapKind], 1);
    EXPECT_EQ(trapRowU16(second, kTrapFlags), kTrapFlagPml);
    EXPECT_EQ(trapDestTableUsed(table), 1);
}

}  // namespace
