// The ordered lists of IPv4 and IPv6 configuration warnings, published in their keys.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"

namespace {

struct warn_node {
    uint32_t code = 0;
    char text[WARN_TEXT_BYTES] = {};
    bool operator<(const warn_node& o) const { return code < o.code; }
    bool operator==(const warn_node& o) const { return code == o.code; }
};

struct WarningList {
    std::vector<warn_node> nodes;   // ordered by code
};

std::mutex g_mutex;
WarningList WarningListIPv4;
WarningList WarningListIPv6;

enum : uint32_t {
    kClearAllTop = 255,      // codes 0..255
    kLowRangeTop = 239,      // codes 1..239 clear up to here
    kDhcpFirst = 0x55,
    kDhcpLast = 0x58,
};

WarningList* listOf(uint32_t key) {
    if (key == cKeyStatusWarningsIPv4) return &WarningListIPv4;
    if (key == cKeyStatusWarningsIPv6) return &WarningListIPv6;
    return nullptr;
}

// False when the key could not take the record (not created, or refused).
bool publish(uint32_t key, const warn_node& n) {
    uint8_t record[WARN_RECORD_BYTES] = {};
    for (int i = 0; i < 4; ++i) record[i] = uint8_t(n.code >> (8 * i));
    std::memcpy(record + 4, n.text, WARN_TEXT_BYTES);
    return dmSetStruct(key, record, sizeof record, 0) >= 0;
}

}  // namespace

extern "C" {

int statusWarningsInit(void) {
    static uint8_t storage[2][WARN_RECORD_BYTES] = {};
    const uint8_t empty[WARN_RECORD_BYTES] = {};
    int rc = 0;
    const uint32_t keys[2] = {cKeyStatusWarningsIPv4, cKeyStatusWarningsIPv6};
    for (int i = 0; i < 2; ++i)
        if (dmCreateStruct(keys[i], dmGetDefault, dmSetDefault, nullptr, empty, sizeof empty,
                           storage[i], 1) != 0 &&
            errno != S_dm_KEY_EXISTS)
            rc = -1;
    return rc;
}

int statusWarnX(uint32_t key, uint32_t code, uint32_t, const char* text) {
    WarningList* list = listOf(key);
    if (!list) return dmSetUint32(key, code, 0) < 0 ? -1 : 0;
    warn_node n;
    n.code = code;
    if (text) {
        std::strncpy(n.text, text, WARN_TEXT_BYTES - 1);
        n.text[WARN_TEXT_BYTES - 1] = '\0';
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    // A warning raised again replaces its text instead of taking another of the seven places.
    // A record the key did not take is not kept either: the list stays what the key shows.
    for (warn_node& existing : list->nodes) {
        if (existing == n) {
            if (!publish(key, n)) return -1;
            existing = n;
            return 0;
        }
    }
    if (list->nodes.size() >= WARN_LIST_MAX) return 0;
    auto at = list->nodes.begin();
    while (at != list->nodes.end() && !(n < *at)) ++at;
    if (!publish(key, n)) return -1;
    list->nodes.insert(at, n);
    return 0;
}

int statusWarn(uint32_t key, uint32_t code, uint32_t reserved) {
    return statusWarnX(key, code, reserved, nullptr);
}

int statusClear(uint32_t key, uint32_t code, uint32_t reserved) {
    if (code >= kClearAllTop) return -1;
    if (code == 0) return statusClearRange(key, 0, kClearAllTop, reserved);
    if (code <= kLowRangeTop) return statusClearRange(key, code, kLowRangeTop, reserved);
    return statusClearRange(key, code, kClearAllTop, reserved);
}

int statusClearRange(uint32_t key, uint32_t lowest, uint32_t highest, uint32_t) {
    WarningList* list = listOf(key);
    if (!list) return 0;
    std::lock_guard<std::mutex> lk(g_mutex);
    if (list->nodes.empty()) return 0;
    const warn_node before = list->nodes.front();
    const size_t count = list->nodes.size();
    std::erase_if(list->nodes,
                  [&](const warn_node& n) { return n.code >= lowest && n.code <= highest; });
    if (list->nodes.size() == count) return 0;
    if (list->nodes.empty())
        publish(key, warn_node{});
    else if (!(list->nodes.front() == before))
        publish(key, list->nodes.front());
    return 0;
}

int statusWarnGet(uint32_t key, uint32_t* codes, char (*texts)[WARN_TEXT_BYTES], int max) {
    WarningList* list = listOf(key);
    if (!list) return 0;
    std::lock_guard<std::mutex> lk(g_mutex);
    int n = 0;
    for (const warn_node& node : list->nodes) {
        if (n >= max) break;
        codes[n] = node.code;
        std::memcpy(texts[n], node.text, WARN_TEXT_BYTES);
        ++n;
    }
    return n;
}

int statWarnIsDhcpErrorCode(uint32_t code) { return code >= kDhcpFirst && code <= kDhcpLast; }

}  // extern "C"
