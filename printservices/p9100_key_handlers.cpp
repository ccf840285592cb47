// The raw print service's keys: creation, validation and the element-wise port keys.
#include <cerrno>
#include <cstring>

#include "config/dm/dm.h"
#include "printservices/p9100.h"
#include "config/keys/printerlink_keys.h"

namespace p9100 {

namespace {

constexpr uint32_t kRawPortElements = 2;
constexpr uint32_t kRawPortLow = 3000, kRawPortHigh = 9000, kRawPortExtra = 9600;
constexpr uint32_t kPackagePrints = 1, kPackageWithout = 2;

struct Store {
    uint32_t package = 0, ctrl = 0, busy = 0, reset = 0, exit = 0, rawPortIndex = 0;
    uint32_t rawPort[kRawPortElements] = {};
    uint32_t bpPort[kRawPortElements] = {};
    uint32_t interlock = 0;
} g_keys;

int refuse() {
    errno = S_dm_BAD_VALUE;
    return -1;
}

// The printer has at least one port the card can print to.
bool printCapable() { return dmGetUint32D(printerlink::key::kBpLinkSeen, 0, 0) > 0; }

bool created(int rc) { return rc == 0 || errno == S_dm_KEY_EXISTS; }

}  // namespace

int p9100ValidateKeys(uint32_t key, const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    switch (key) {
    case pellKeyp9100RawPort:
        return v == 0 || (v >= kRawPortLow && v <= kRawPortHigh) || v == kRawPortExtra ? 0 : refuse();
    case pellKeyp9100BPPort:
        return v == 1 || int32_t(v) < 0 ? 0 : refuse();
    case pellKeyp9100Reset:
        return v <= 1 ? 0 : refuse();
    default:
        return 0;
    }
}

}  // namespace p9100

using namespace p9100;

extern "C" {

// The context is the key's array of kRawPortElements ports.
int p9100GetKeys(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    if (index >= kRawPortElements) return -1;
    return dmGetDefaultArray(context, buffer, key, length, index);
}

int p9100SetKeys(void* context, void* buffer, uint32_t key, uint32_t length, uint32_t index) {
    if (index >= kRawPortElements) return -1;
    return dmSetDefaultArray(context, buffer, key, length, index);
}

// The change record carries the 1 that was written; the key itself reads 0 at once.
static int p9100SetReset(void* context, void* buffer, uint32_t key, uint32_t length,
                         uint32_t index) {
    if (dmSetDefault(context, buffer, key, length, index) != 0) return -1;
    g_keys.reset = 0;
    return 0;
}

}  // extern "C"

namespace p9100 {

int p9100BrantleCreateKeys(void) {
    struct Row {
        uint32_t key;
        DmAccessFn get, set;
        uint32_t initial;
        void* storage;
        uint32_t count;
    };
    const Row rows[] = {
        {cKeyPkgPrint9100, dmGetDefault, dmSetDefault, printCapable() ? kPackagePrints : kPackageWithout,
         &g_keys.package, 1},
        {pellKeyp9100Ctrl, dmGetDefault, dmSetDefault, 1, &g_keys.ctrl, 1},
        {pellKeyp9100Busy, dmGetDefault, dmSetDefault, 0, &g_keys.busy, 1},
        {pellKeyp9100Reset, dmGetDefault, p9100SetReset, 0, &g_keys.reset, 1},
        {pellKeyp9100Exit, dmGetDefault, dmSetDefault, 0, &g_keys.exit, 1},
        {pellKeyp9100RawPortIndex, dmGetDefault, dmSetDefault, 0, &g_keys.rawPortIndex, 1},
        {pellKeyp9100RawPort, p9100GetKeys, p9100SetKeys, 0, g_keys.rawPort, kRawPortElements},
        {pellKeyp9100BPPort, p9100GetKeys, p9100SetKeys, 1, g_keys.bpPort, kRawPortElements},
        {pellKeyTcpConfigInterLockMode, dmGetDefault, dmSetDefault, 0, &g_keys.interlock, 1},
    };
    int rc = 0;
    for (const Row& r : rows) {
        if (!created(dmCreateUint32(r.key, r.get, r.set, p9100ValidateKeys, r.initial, r.storage,
                                    r.count)))
            rc = -1;
    }
    return rc;
}

}  // namespace p9100
