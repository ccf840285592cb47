// Debug-console commands of the data manager: read and write keys by number, list the
// tables, and follow the persistence task.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm_pers.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace {

constexpr int kSyncSeconds = 30;

bool dirty() {
    dm::Dm* d = dm::Dm::get();
    if (!d) return false;
    dm::DmLockGuard hold(d->lock());
    return d->tableFor(DM_KEY_PERSISTENT).saveIsNeeded();
}

void printStats() {
    const dm::PersistenceStats s = dm::persistenceStats();
    kkprintf("dm: saves=%u passes=%u failures=%u erases=%u waiting=%d busy=%d dirty=%d\n",
             s.saves, s.passes, s.failures, s.erases, s.waitingForToken ? 1 : 0, s.busy ? 1 : 0,
             dirty() ? 1 : 0);
}

// Waits until nothing is left to save and no save is under way (or the time is up).
int sync() {
    const int rate = sysClkRateGet();
    for (int waited = 0; waited < kSyncSeconds * rate; waited += rate / 20 + 1) {
        if (!dirty() && !dm::persistenceStats().busy) {
            kkprintf("dm: synced\n");
            return 0;
        }
        taskDelay(rate / 20 + 1);
    }
    kkprintf("dm: sync timed out\n");
    return -1;
}

// A whole 32-bit number: decimal, or hexadecimal after "0x"; trailing blanks are allowed,
// anything else (a sign, other letters, more than 32 bits) is not a number.
bool readNumber(const char* text, uint32_t* value) {
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* p = hex ? text + 2 : text;
    const uint64_t base = hex ? 16 : 10;
    uint64_t n = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        const unsigned char c = static_cast<unsigned char>(*p);
        uint64_t d;
        if (isdigit(c)) d = c - '0';
        else if (hex && isxdigit(c)) d = uint64_t(tolower(c) - 'a' + 10);
        else break;
        n = n * base + d;
        if (n > 0xffffffffull) return false;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (digits == 0 || *p != 0) return false;
    *value = uint32_t(n);
    return true;
}

// dm get KEY [INDEX] | set KEY TEXT | keys | stats | sync
int dmCommand(const char* args) {
    char verb[8] = {};
    int used = 0;
    if (sscanf(args, "%7s %n", verb, &used) < 1) {
        kkprintf("usage: dm get KEY [INDEX] | set KEY TEXT | keys | stats | sync\n");
        return -1;
    }
    const char* rest = args + used;
    if (strcmp(verb, "keys") == 0) return dmModTest();
    if (strcmp(verb, "stats") == 0) {
        printStats();
        return 0;
    }
    if (strcmp(verb, "sync") == 0) return sync();
    char* end = nullptr;
    const uint32_t key = uint32_t(strtoul(rest, &end, 0));
    if (end == rest) {
        kkprintf("dm: bad key\n");
        return -1;
    }
    while (*end == ' ') ++end;
    if (strcmp(verb, "get") == 0) {
        const uint32_t index = *end ? uint32_t(strtoul(end, nullptr, 0)) : 0;
        char text[512];
        if (dmGetToString(key, text, sizeof text, index) >= 0) {
            kkprintf("dm: 0x%08x[%u] = %s\n", key, index, text);
            return 0;
        }
        // Structures and Unicode texts have no text form: their bytes are shown in hexadecimal.
        uint8_t bytes[sizeof text / 2];
        const bool noText = errno == S_dm_NO_TEXT_FORM || index != 0;   // the text form is of element 0
        int n = noText && dmKeyType(key) == DM_TYPE_STRUCT    ? dmGetStruct(key, bytes, sizeof bytes, index)
                : noText && dmKeyType(key) == DM_TYPE_UNICODE ? dmGetUniCode(key, bytes, sizeof bytes, index)
                                                              : -1;
        if (n < 0) {
            kkprintf("dm: get 0x%08x failed, errno 0x%x\n", key, errno);
            return -1;
        }
        char hex[2 * sizeof bytes + 1];
        n = n > int(sizeof bytes) ? int(sizeof bytes) : n;
        for (int i = 0; i < n; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
        hex[2 * n] = 0;
        kkprintf("dm: 0x%08x[%u] = %s\n", key, index, hex);
        return 0;
    }
    if (strcmp(verb, "set") == 0) {
        if ((key & DM_KEY_TYPE_MASK) == DM_TYPE_UINT32) {
            uint32_t value = 0;
            if (!readNumber(end, &value)) {
                kkprintf("dm: bad number %s (decimal, or hexadecimal with 0x)\n", end);
                return -1;
            }
            if (dmSetUint32(key, value, 0) < 0) {
                kkprintf("dm: set 0x%08x failed, errno 0x%x\n", key, errno);
                return -1;
            }
            kkprintf("dm: set 0x%08x ok\n", key);
            return 0;
        }
        if (dmSetFromString(key, end, 0) < 0) {
            kkprintf("dm: set 0x%08x failed, errno 0x%x\n", key, errno);
            return -1;
        }
        kkprintf("dm: set 0x%08x ok\n", key);
        return 0;
    }
    kkprintf("dm: bad command\n");
    return -1;
}

}  // namespace

ZJ_CTOR(registerDmCommands) {
    dbgConsoleAddCommand("dm", "data manager: get, set, keys, stats, sync", dmCommand);
}
