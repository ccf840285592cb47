// Log-module registration and object keys.
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/modtest/modtest.h"
#include "platform/zk/zk_private.h"

namespace {

constexpr uint32_t kFirstBase = 0xC0000000u;
constexpr uint32_t kSecondBase = 0xE0000000u;
constexpr int kIdsPerBase = 28;

struct ModuleEntry {
    uint32_t id;
    char name[ZK_LOG_MODULE_NAME];
    zkModuleTest_t test;
};

std::mutex g_mutex;
ModuleEntry brantlePellboxDebugModuleIdTable[ZK_LOG_MODULES];
int g_count = 0;

// The module-test facility runs a test with its command line; a module's own test takes
// nothing. One small routine per table entry bridges the two.
template <int N>
void runModuleTest(const char*) {
    zkModuleTest_t test;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        test = brantlePellboxDebugModuleIdTable[N].test;
    }
    if (test) test();
}

template <int... N>
constexpr std::array<ModTestFunc, sizeof...(N)> bridges(std::integer_sequence<int, N...>) {
    return {runModuleTest<N>...};
}
constexpr auto kBridges = bridges(std::make_integer_sequence<int, ZK_LOG_MODULES>{});

uint32_t idOf(int n) {
    uint32_t base = n < kIdsPerBase ? kFirstBase : kSecondBase;
    return base + (1u << (n % kIdsPerBase));
}

}  // namespace

extern "C" {

zkStatus_t zkLogModuleRegister(uint32_t* id, const char* name, zkModuleTest_t test) {
    if (id) *id = 0;
    if (!id || !name) return ZK_ST_FAILURE;
    int n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_count == ZK_LOG_MODULES) return ZK_ST_FAILURE;
        n = g_count++;
        ModuleEntry& e = brantlePellboxDebugModuleIdTable[n];
        e.id = idOf(n);
        strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = '\0';
        e.test = test;
        *id = e.id;
    }
    // Before the facility starts, or for a name it has already, the module keeps its log id.
    moduleTestRegister(name, test ? kBridges[size_t(n)] : nullptr, 0);
    return ZK_ST_OK;
}

const char* zkLogModuleName(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < g_count; ++i)
        if (brantlePellboxDebugModuleIdTable[i].id == id)
            return brantlePellboxDebugModuleIdTable[i].name;
    return nullptr;
}

int zkObjectKeyEqual(uint32_t a, uint32_t b) { return a == b; }

void zkObjectKeyCopy(uint32_t* destination, const uint32_t* source) {
    if (destination && source) *destination = *source;
}

}  // extern "C"
