// Log-module registration and object keys.
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "config/lm/lm.h"
#include "platform/modtest/modtest.h"
#include "platform/zk/zk_private.h"

namespace {

constexpr uint32_t kFirstBase = 0xC0000000u;
constexpr uint32_t kSecondBase = 0xE0000000u;
// Each base serves 28 entries, so the module bit stays within bits 0 to 27, below the top hex
// digit that tells 0xC from 0xE.
constexpr int kIdsPerBase = 28;
constexpr uint32_t kLogCodeError = 0x5B0100E7;
constexpr uint32_t kLogCodeAssert = 0x5B0100FE;

struct ModuleEntry {
    uint32_t id;
    char name[ZK_LOG_MODULE_NAME];
    zkModuleTest_t test;
};

// Guards the table and g_count. Entries are only appended here, never removed or renumbered, so an
// index or a name pointer taken under the lock still holds after it is released.
std::mutex g_mutex;
ModuleEntry brantlePellboxDebugModuleIdTable[ZK_LOG_MODULES];
int g_count = 0;

// The module-test facility runs a test with its command line; a module's own test takes
// nothing. One small routine per table entry bridges the two.
template <int N>
void runModuleTest(const char*) {
    zkModuleTest_t test;
    {
        // The pointer is copied under the lock and called after it is released: the mutex is not
        // recursive, so a test that registers a module or looks up a name would otherwise
        // deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        test = brantlePellboxDebugModuleIdTable[N].test;
    }
    if (test) test();
}

// Expands to runModuleTest<0>, runModuleTest<1> and so on at compile time, so kBridges[n] is the
// plain function that runs the test of table entry n.
template <int... N>
constexpr std::array<ModTestFunc, sizeof...(N)> bridges(std::integer_sequence<int, N...>) {
    return {runModuleTest<N>...};
}
constexpr auto kBridges = bridges(std::make_integer_sequence<int, ZK_LOG_MODULES>{});

// Both logging entry points end here, so the file and line passed on are the same for both;
// logCode tells an error from an assertion.
void report(uint32_t logCode, uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2,
            uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6) {
    const intptr_t words[] = {intptr_t(w1), intptr_t(w2), intptr_t(w3),
                              intptr_t(w4), intptr_t(w5), intptr_t(w6)};
    lmcLogWords(LM_ERROR, logCode, __FILE__, __LINE__, 0, code, subCode, words, 6);
}

// One bit per module on top of the base: entry 0 gives 0xC0000001, entry 27 gives 0xC8000000, and
// entry 28 starts again at bit 0 with 0xE0000001.
uint32_t idOf(int n) {
    uint32_t base = n < kIdsPerBase ? kFirstBase : kSecondBase;
    return base + (1u << (n % kIdsPerBase));
}

}  // namespace

extern "C" {

zkStatus_t zkLogModuleRegister(uint32_t* id, const char* name, zkModuleTest_t test) {
    // Cleared first, so a refused registration leaves 0, which idOf does not produce.
    if (id) *id = 0;
    if (!id || !name) return ZK_ST_FAILURE;
    int n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_count == ZK_LOG_MODULES) return ZK_ST_FAILURE;
        // The slot is claimed under the lock, so two tasks registering at once get different
        // entries. Names are not compared: the same name again takes another entry and id.
        n = g_count++;
        ModuleEntry& e = brantlePellboxDebugModuleIdTable[n];
        e.id = idOf(n);
        // A name that is too long is cut; strncpy writes no terminator then, so the next line sets
        // it.
        strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = '\0';
        e.test = test;
        *id = e.id;
    }
    // Before the facility starts, or for a name it has already, the module keeps its log id.
    moduleTestRegister(name, test ? kBridges[size_t(n)] : nullptr, 0);
    return ZK_ST_OK;
}

// Linear search over the filled entries; nullptr for an id that was not handed out.
const char* zkLogModuleName(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < g_count; ++i)
        if (brantlePellboxDebugModuleIdTable[i].id == id)
            return brantlePellboxDebugModuleIdTable[i].name;
    return nullptr;
}

void brantleLogError(uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2, uint32_t w3,
                     uint32_t w4, uint32_t w5, uint32_t w6) {
    report(kLogCodeError, code, subCode, w1, w2, w3, w4, w5, w6);
}

void brantleLogAssert(uint32_t code, uint32_t subCode, uint32_t w1, uint32_t w2, uint32_t w3,
                      uint32_t w4, uint32_t w5, uint32_t w6) {
    report(kLogCodeAssert, code, subCode, w1, w2, w3, w4, w5, w6);
}

void brantleLogInit(void) {}
void brantleLogdInfo(void) {}
void brantleLogdModTest(void) {}

int zkObjectKeyEqual(uint32_t a, uint32_t b) { return a == b; }

// With either pointer null the destination stays as it was.
void zkObjectKeyCopy(uint32_t* destination, const uint32_t* source) {
    if (destination && source) *destination = *source;
}

}  // extern "C"
