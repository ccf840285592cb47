// The log-module registry.
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "config/lm/lm_modules.h"
#include "platform/modtest/modtest.h"

namespace {

constexpr uint32_t kFirstBase = 0xC0000000u;
constexpr uint32_t kSecondBase = 0xE0000000u;
constexpr int kIdsPerBase = 28;

struct ModuleEntry {
    uint32_t id;
    char name[LM_LOG_MODULE_NAME];
    LmLogModuleTest test;
};

std::mutex g_mutex;
ModuleEntry brantlePellboxDebugModuleIdTable[LM_LOG_MODULES];
int g_count = 0;

// The module-test facility runs a test with its command line; a module's own test takes
// nothing. One small routine per table entry bridges the two.
template <int N>
void runModuleTest(const char*) {
    LmLogModuleTest test;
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
constexpr auto kBridges = bridges(std::make_integer_sequence<int, LM_LOG_MODULES>{});

uint32_t idOf(int n) {
    uint32_t base = n < kIdsPerBase ? kFirstBase : kSecondBase;
    return base + (1u << (n % kIdsPerBase));
}

}  // namespace

extern "C" {

int lmLogModuleRegister(uint32_t* id, const char* name, LmLogModuleTest test) {
    if (id) *id = 0;
    if (!id || !name) return -1;
    int n;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_count == LM_LOG_MODULES) return -1;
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
    return 0;
}

const char* lmLogModuleName(uint32_t id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < g_count; ++i)
        if (brantlePellboxDebugModuleIdTable[i].id == id)
            return brantlePellboxDebugModuleIdTable[i].name;
    return nullptr;
}

}  // extern "C"
