// What both menu frameworks share: the reply of one command with its attribute set, the
// choice tables and the language-store texts.
// Private to menus/ and its tests.
#pragma once

#include <cstdint>
#include <string>

namespace menus {

constexpr int kEnglish = 20;

// The text of a language-store message in the language.
std::string nlsText(uint16_t id, int language);

// The attribute set of one node, written as "name=value" pairs by expand.
struct DDEString {
    std::string extra;
    int64_t id = -1;
    std::string label, type;
    int vis = 1, access = 1, focus = 0;
    std::string prefix, suffix, help;
    std::string expand() const;
};

struct MenuResponse {
    DDEString dde;
    std::string output;       // the expanded attribute text
    std::string label, value, fourth;
    std::string help;
    int language = kEnglish;
    bool first = true, last = true, set = false, error = false, visible = true;
    void hide() {
        visible = false;
        dde.vis = 0;
    }
    void unHide() {
        visible = true;
        dde.vis = 1;
    }
};

// One row of a choice table: its value and a literal text, or the message when none.
struct MenuSelectionTableEntry {
    uint32_t value;
    const char* text;
    uint16_t message;
};

struct MenuSelectionTable {
    const MenuSelectionTableEntry* rows;
    int count;
    bool yesNo = false;
    uint32_t dataAt(int index) const { return index >= 0 && index < count ? rows[index].value : 0; }
    std::string textAt(int index, int language) const;
    // The first row holding the value, row 0 when none does.
    int indexFor(uint32_t value) const;
    // The row of the value, -1 when none holds it.
    int findRow(uint32_t value) const;
};

// The tables by name.
extern const MenuSelectionTable MenuEntryYesNoTable, MenuEntryOnOffTable, MenuEntryKeepResetTable,
    MenuEntryKeepDisableTable, MenuEntryProtocolEnbaleTable, MenuEntryIpxFrameTypeTable,
    MenuEntryLinkSpeedTable, StdMenuEntryHttpsHttpTable, StdMenuEntryDHCPv6PolicyTable,
    StdMenuEntryPrintTable, StdMenuEntryOneItemTable, MenuEntryHttpsHttpTableFlex,
    MenuEntryTcpConfigSource, FlexMenuTcpDefaultIpTable, MenuEntryDHCPv6PolicyTable,
    MenuEntryEnableDisableTable, MenuEntryPingDestTable, FlexMenuNotAvailableTable,
    FlexMenuLoopbackTestRunningTable, MenuSelectionDummyTable;

// A text in double quotes with its inner double quotes turned into single ones.
std::string quoted(const std::string& text);
// "%u.%u.%u.%u" of an address kept first octet in the high byte.
std::string dotted(uint32_t hostOrder);
// A number in the usual literal forms (decimal, or hexadecimal after "0x") that is the whole
// text and fits 32 bits.
bool parseLiteral(const char* text, uint32_t* out);
// Exactly "NAME=N" with N decimal.
bool parseField(const std::string& text, const char* name, uint32_t* value);
// A choice's text command: "index=N" up to highest, or for a yes/no table "format=yes" or
// "format=no" (the row of 1 or 0).
bool parseChoice(const std::string& text, const MenuSelectionTable& table, uint32_t highest, uint32_t* index);
// The attributes of a number: value, range, steps and format.
std::string numberAttributes(uint32_t value, uint32_t minimum, uint32_t maximum, uint32_t largeStep);
// ", format=yes" or ", format=no" of a yes/no table's row; empty for another table.
std::string yesNoFormat(const MenuSelectionTable& table, int index);
// Parses exactly "a.b.c.d" with every part below 256.
bool parseDotted(const char* text, uint32_t* hostOrder);

}  // namespace menus
