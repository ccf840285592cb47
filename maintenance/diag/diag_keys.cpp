// The keys of the diagnostics application (component 0x49): their storage, their checks, and
// the rule that only the running ping task writes the ping's results.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/diag_keys.h"
#include "config/lm/lm.h"
#include "maintenance/diag/diag.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/sockets/sockets.h"

namespace diag {

namespace {

// The bits that the task word and the stop word accept; a value with any other bit is refused as a
// whole.
constexpr uint32_t kTaskBits = kTaskPing | kTaskLoopback | kTaskHttp | kTaskSnmp | kTaskBomb;
constexpr uint32_t kMaxPacketV4 = 2048, kMaxPacketV6 = 1460;
// Sizes the array and is also the length given to dmCreateString(), so the two can't drift apart.
constexpr uint32_t kIpv6TextBytes = 47;

// These variables are the keys' storage: createKeys() hands their addresses to the data manager,
// so they have to live as long as the program.
uint32_t g_execute = 1, g_tasks = 0, g_taskState = 0;
uint32_t g_destination = 0;
uint32_t g_size = kDefaultPacketSize, g_timeout = 1, g_count = 4, g_print = 1;
uint32_t g_results[6] = {};   // sent, received, percent lost, minimum, maximum, average
uint32_t g_state = 0, g_loopbackHours = 1, g_dot1x = kDot1xFree, g_destType = 0;
uint32_t g_restore = 0;
char g_destination6[kIpv6TextBytes] = {};
// The task whose result writes are accepted; 0 means that no ping is running.
std::atomic<int> g_pingTid{0};
std::atomic<bool> g_creating{false};   // the initial values pass the writer check

// Copied bytewise, since the untyped pointer gives no promise that the value is aligned for a
// 32-bit read.
uint32_t word(const void* value) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// The validators' common way to say no: errno tells the writer why, and -1 is the result to pass
// on.
int refuse() {
    errno = S_dm_BAD_VALUE;
    return -1;
}

// Both limits are allowed. The comparison is unsigned, so a writer's -1 arrives as 4294967295 and
// is refused by the upper limit.
int inRange(const void* value, uint32_t low, uint32_t high) {
    const uint32_t v = word(value);
    return v >= low && v <= high ? 0 : refuse();
}

// The default branch refuses, so a key that is registered with this validator needs its own case
// here before it can take any value.
int validateWord(uint32_t key, const void* value) {
    switch (key) {
    case cKeyDaExecute: return 0;   // other values are logged by the application
    case cKeyDaTaskToExecute:
    // 0 has no foreign bits and passes, which setOred() needs for clearing the word.
    case cKeyDaTaskState: return (word(value) & ~kTaskBits) == 0 ? 0 : refuse();
    case cKeyDaPingTimeout: return inRange(value, 1, 100);
    // 0 is a valid count: runPing() then goes on until it is stopped.
    case cKeyDaPingCount: return inRange(value, 0, 100);
    case cKeyDaPingPrintResults: return inRange(value, 0, 1);
    case cKeyDaState: return inRange(value, 0, 3);
    case cKeyDaLoopbackTimeout: return inRange(value, 0, 24);
    case cKeyDaDot1xMgrStatus: return word(value) == kDot1xPaused || word(value) == kDot1xFree ? 0 : refuse();
    case cKeyDaPingDestType: return inRange(value, 0, 1);
    case cKeyDaNetworkRestore: return inRange(value, 0, 1);
    default: return refuse();
    }
}

// A refused size also puts the key back to its default.
int validatePacketSize(uint32_t, const void* value) {
    const uint32_t v = word(value);
    // The upper limit follows the destination type at the time of the write: 2000 is accepted
    // while the type is 0 (limit 2048) and refused while it is 1 (limit 1460).
    if (v >= kMinPacketSize && v <= maxPacketSize(g_destType)) return 0;
    g_size = kDefaultPacketSize;
    return refuse();
}

// The results are the running ping task's: another writer is refused, not ignored, so that
// it learns that its value was not taken.
int validateResult(uint32_t key, const void* value) {
    // An id of 0 is refused separately, because it would otherwise equal the 0 that g_pingTid
    // holds while no ping runs.
    const int self = taskIdSelf();
    if (!g_creating.load() && (self == 0 || self != g_pingTid.load())) return refuse();
    if (key == cKeyDaPingPercentLost) return inRange(value, 0, 100);
    // This relies on the numeric order of the keys: the three round-trip keys must lie at or above
    // cKeyDaPingRttMin, and the sent and received counts below it. 4096 is also the cap that
    // runPing() puts on a measured time.
    if (key >= cKeyDaPingRttMin) return inRange(value, 0, 4096);
    return inRange(value, 0, 65535);
}

// A host address: not 0, not a group, not the limited broadcast, not class E.
int validateDestination(uint32_t, const void* value) {
    const uint32_t a = vx::ntohl(word(value));
    if (a == 0 || a >= 0xE0000000u) return refuse();
    return 0;
}

int validateDestination6(uint32_t, const void* value) {
    const char* text = static_cast<const char*>(value);
    if (!*text) return 0;   // no destination
    uint8_t address[16] = {};
    static const uint8_t kUnspecified[16] = {};
    // Text that does not parse is refused, and so is "::", which parses but names no host.
    if (vx::inet_pton(vx::AF_INET6, text, address) != 1 ||
        std::memcmp(address, kUnspecified, sizeof address) == 0) {
        logError(__LINE__, "v6AddrValidate failed ");
        return refuse();
    }
    return 0;
}

// The task word and the stop word: a write ORs its bits in, 0 clears.
int setOred(void* context, void* buffer, uint32_t, uint32_t length, uint32_t index) {
    // The key holds a single word, so an index other than 0 or a buffer under four bytes is turned
    // away before anything is read from it.
    if (index != 0 || length < 4) {
        errno = S_dm_BAD_INDEX;
        return -1;
    }
    uint32_t* stored = static_cast<uint32_t*>(context);
    // With 0x1 stored, writing 0x4 gives 0x5, so a second request does not wipe out the first. A
    // single bit can't be taken back; writing 0 drops all of them.
    const uint32_t v = word(buffer);
    *stored = v == 0 ? 0 : *stored | v;
    return 0;
}

// One row of the table in createKeys(). The initial value repeats the one in the variable's own
// definition, so change both together.
struct WordKey {
    uint32_t key;
    uint32_t* storage;
    uint32_t initial;
    DmValidateFn validate;
    DmAccessFn set;
};

}  // namespace

// Type 1 means IPv6; any other value gets the IPv4 limit.
uint32_t maxPacketSize(uint32_t destType) { return destType == 1 ? kMaxPacketV6 : kMaxPacketV4; }

// Has to be called with the ping task's id before that task writes its first result, since
// validateResult() refuses it until then. Passing 0 closes the result keys to everyone again.
void setPingTask(int tid) { g_pingTid.store(tid); }

// Creates the keys in table order and stops at the first failure with -1; keys created before that
// stay in place.
int createKeys() {
    const WordKey words[] = {
        {cKeyDaExecute, &g_execute, 1, validateWord, dmSetDefault},
        {cKeyDaTaskToExecute, &g_tasks, 0, validateWord, setOred},
        {cKeyDaTaskState, &g_taskState, 0, validateWord, setOred},
        {cKeyDaPingPacketSize, &g_size, kDefaultPacketSize, validatePacketSize, dmSetDefault},
        {cKeyDaPingTimeout, &g_timeout, 1, validateWord, dmSetDefault},
        {cKeyDaPingCount, &g_count, 4, validateWord, dmSetDefault},
        {cKeyDaPingPrintResults, &g_print, 1, validateWord, dmSetDefault},
        {cKeyDaPingPacketsSent, &g_results[0], 0, validateResult, dmSetDefault},
        {cKeyDaPingPacketsReceived, &g_results[1], 0, validateResult, dmSetDefault},
        {cKeyDaPingPercentLost, &g_results[2], 0, validateResult, dmSetDefault},
        {cKeyDaPingRttMin, &g_results[3], 0, validateResult, dmSetDefault},
        {cKeyDaPingRttMax, &g_results[4], 0, validateResult, dmSetDefault},
        {cKeyDaPingRttAverage, &g_results[5], 0, validateResult, dmSetDefault},
        {cKeyDaState, &g_state, 0, validateWord, dmSetDefault},
        {cKeyDaLoopbackTimeout, &g_loopbackHours, 1, validateWord, dmSetDefault},
        {cKeyDaDot1xMgrStatus, &g_dot1x, kDot1xFree, validateWord, dmSetDefault},
        {cKeyDaPingDestType, &g_destType, 0, validateWord, dmSetDefault},
        {cKeyDaNetworkRestore, &g_restore, 0, validateWord, dmSetDefault},
    };
    // No ping task exists yet, so validateResult() would refuse the initial zeros of the six
    // result keys. The flag lifts only the writer check, not the ranges, and is lowered on the
    // failure path too.
    g_creating.store(true);
    for (const WordKey& k : words) {
        if (dmCreateUint32(k.key, dmGetDefault, k.set, k.validate, k.initial, k.storage, 1) < 0) {
            g_creating.store(false);
            logError(__LINE__, "key 0x%08x not created (0x%x)", k.key, unsigned(errno));
            return -1;
        }
    }
    g_creating.store(false);
    // The default destination is the loopback address, which validateDestination() accepts, so a
    // ping without a configured target stays on the card.
    if (dmCreateIpAddr(cKeyDaPingDestinationIP, dmGetDefault, dmSetDefault, validateDestination,
                       vx::htonl(0x7F000001u), &g_destination, 1) < 0 ||
        dmCreateString(cKeyDaPingDestinationIPv6, dmGetDefault, dmSetDefault, validateDestination6,
                       "", kIpv6TextBytes, g_destination6, 1) < 0) {
        logError(__LINE__, "destination keys not created (0x%x)", unsigned(errno));
        return -1;
    }
    return 0;
}

namespace {

// A message longer than 255 characters is cut, not refused. The finished text is passed on as an
// argument of "%s", so a percent sign in it is not read as a format a second time.
void logV(int type, int line, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    lmcLog(type, lmLogCode(kLogModule, 1, uint32_t(line)), __FILE__, line, kLogModule, 0, 0, "%s",
           text);
    kkprintf("diag: %s\n", text);
}

}  // namespace

// The line is a parameter because __LINE__ has to be expanded at the call; it becomes part of the
// log code and so tells one message from another.
void logError(int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(LM_ERROR, line, format, args);
    va_end(args);
}

void logInfo(int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logV(LM_INFO, line, format, args);
    va_end(args);
}

}  // namespace diag
