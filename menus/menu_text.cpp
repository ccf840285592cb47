#include "menus/menu_text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/nls/nls.h"

namespace menus {

namespace {
constexpr size_t kAttributeLimit = 251;
constexpr size_t kHelpRoom = 53;
}  // namespace

std::string nlsText(uint16_t id, int language) {
    char buffer[1024] = {};
    nlsGetString(id, buffer, sizeof buffer, language, NLS_ENC_UTF8);
    return buffer;
}

std::string DDEString::expand() const {
    std::string out;
    if (id != -1) {
        char b[24];
        snprintf(b, sizeof b, "id=0x%x, ", unsigned(id));
        out += b;
    }
    if (type == "lkup_sel") return out + extra;
    out += "label=" + label + ", type=" + type;
    if (!extra.empty()) out += ", " + extra;
    if (!prefix.empty()) out += ", prefix=" + prefix;
    if (!suffix.empty()) out += ", suffix=" + suffix;
    out += ", vis=" + std::to_string(vis) + ", access=" + std::to_string(access);
    if (focus) out += ", focus=" + std::to_string(focus);
    out += ",help=";
    out += out.size() + kHelpRoom > kAttributeLimit ? std::string("Refer Tessalink Guide") : help;
    return out;
}

std::string MenuSelectionTable::textAt(int index, int language) const {
    if (index < 0 || index >= count) return "";
    return rows[index].text ? rows[index].text : nlsText(rows[index].message, language);
}

int MenuSelectionTable::findRow(uint32_t value) const {
    for (int i = 0; i < count; ++i)
        if (rows[i].value == value) return i;
    return -1;
}

int MenuSelectionTable::indexFor(uint32_t value) const {
    int i = findRow(value);
    return i < 0 ? 0 : i;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == '"' ? '\'' : c;
    return out + "\"";
}

std::string dotted(uint32_t a) {
    char b[16];
    snprintf(b, sizeof b, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff);
    return b;
}

bool parseLiteral(const char* text, uint32_t* out) {
    if (!text || !*text || *text == '-' || *text == '+' || isspace(static_cast<unsigned char>(*text))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || *end || v > 0xffffffffULL) return false;
    *out = uint32_t(v);
    return true;
}

bool parseField(const std::string& text, const char* name, uint32_t* value) {
    const std::string head = std::string(name) + "=";
    if (text.compare(0, head.size(), head) != 0) return false;
    const char* digits = text.c_str() + head.size();
    if (!isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(digits, &end, 10);
    if (errno || *end || v > 0xffffffffULL) return false;
    *value = uint32_t(v);
    return true;
}

bool parseChoice(const std::string& text, const MenuSelectionTable& table, uint32_t highest, uint32_t* index) {
    uint32_t v = 0;
    if (parseField(text, "index", &v) && v <= highest) {
        *index = v;
        return true;
    }
    if (table.yesNo && (text == "format=yes" || text == "format=no")) {
        *index = uint32_t(table.indexFor(text == "format=yes" ? 1 : 0));
        return true;
    }
    return false;
}

std::string numberAttributes(uint32_t value, uint32_t minimum, uint32_t maximum, uint32_t largeStep) {
    char b[200];
    snprintf(b, sizeof b, "value=%u, min=%u, max=%u, single-step=1, large-step=%u, wrap=1, format=dec, percent=0",
             value, minimum, maximum, largeStep);
    return b;
}

std::string yesNoFormat(const MenuSelectionTable& table, int index) {
    if (!table.yesNo) return "";
    return table.dataAt(index) == 1 ? ", format=yes" : ", format=no";
}

bool parseDotted(const char* text, uint32_t* out) {
    unsigned p[4];
    int used = 0;
    if (sscanf(text, "%u.%u.%u.%u%n", &p[0], &p[1], &p[2], &p[3], &used) != 4 || text[used]) return false;
    for (unsigned v : p)
        if (v > 255) return false;
    *out = p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    return true;
}

#define MENU_TABLE(name, yesNo, ...)                                        \
    namespace {                                                             \
    const MenuSelectionTableEntry name##Rows[] = {__VA_ARGS__};             \
    }                                                                       \
    const MenuSelectionTable name{name##Rows, int(sizeof name##Rows / sizeof name##Rows[0]), yesNo};

MENU_TABLE(MenuEntryYesNoTable, true, {1, nullptr, 0x070C}, {0, nullptr, 0x070B})
MENU_TABLE(MenuEntryOnOffTable, false, {1, nullptr, 0x070D}, {0, nullptr, 0x070E})
MENU_TABLE(MenuEntryKeepResetTable, false, {1, nullptr, 0x0743}, {0, nullptr, 0x074D})
MENU_TABLE(MenuEntryKeepDisableTable, false, {0, nullptr, 0x074D}, {1, nullptr, 0x0787})
MENU_TABLE(MenuEntryProtocolEnbaleTable, false, {1, nullptr, 0x078F}, {0, nullptr, 0x0790})
MENU_TABLE(MenuEntryIpxFrameTypeTable, false, {0, nullptr, 0x0791}, {1, "EN_8023", 0}, {2, "EN_II", 0},
           {3, "EN_8022", 0}, {4, "EN_SNAP", 0})
MENU_TABLE(MenuEntryLinkSpeedTable, false, {0, nullptr, 0x0093}, {2, nullptr, 0x078A}, {1, nullptr, 0x078B},
           {4, nullptr, 0x078C}, {3, nullptr, 0x078D})
MENU_TABLE(StdMenuEntryHttpsHttpTable, false, {1, "HTTPS", 0}, {2, "HTTP/HTTPS", 0})
MENU_TABLE(StdMenuEntryDHCPv6PolicyTable, false, {2, nullptr, 0x0784}, {1, nullptr, 0x0785}, {0, nullptr, 0x077E})
MENU_TABLE(StdMenuEntryPrintTable, false, {24, nullptr, 0x074E}, {3, nullptr, 0x0789})
MENU_TABLE(StdMenuEntryOneItemTable, false, {0, "...", 0})
MENU_TABLE(MenuEntryHttpsHttpTableFlex, false, {1, nullptr, 0x074B}, {2, nullptr, 0x074A})
MENU_TABLE(MenuEntryTcpConfigSource, false, {0x8, nullptr, 0x202E}, {0x10, nullptr, 0x202D},
           {0x80, nullptr, 0x074F}, {0x8000, nullptr, 0x0734})
MENU_TABLE(FlexMenuTcpDefaultIpTable, false, {1, nullptr, 0x074F}, {2, nullptr, 0x0769})
MENU_TABLE(MenuEntryDHCPv6PolicyTable, false, {2, nullptr, 0x0775}, {1, nullptr, 0x0776}, {0, nullptr, 0x0777})
MENU_TABLE(MenuEntryEnableDisableTable, false, {1, nullptr, 0x07A5}, {0, nullptr, 0x0787})
MENU_TABLE(MenuEntryPingDestTable, false, {0, "IPV4", 0}, {1, "IPV6", 0})
MENU_TABLE(FlexMenuNotAvailableTable, false, {0, nullptr, 0x0708})
MENU_TABLE(FlexMenuLoopbackTestRunningTable, false, {0, nullptr, 0x079A})
const MenuSelectionTable MenuSelectionDummyTable{nullptr, 0, false};

}  // namespace menus
