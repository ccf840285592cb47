// Log-module registration and object keys.
#include <cstring>
#include <mutex>

#include "platform/zk/zk_private.h"

namespace {

constexpr uint32_t kFirstBase = 0xC0000000u;
constexpr uint32_t kSecondBase = 0xE0000000u;
constexpr int kIdsPerBase = 28;

struct ModuleEntry {
    uint32_t id;
    char name[ZK_LOG_MODULE_NAME];
};

std::mutex g_mutex;
ModuleEntry brantlePellboxDebugModuleIdTable[ZK_LOG_MODULES];
int g_count = 0;

uint32_t idOf(int n) {
    uint32_t base = n < kIdsPerBase ? kFirstBase : kSecondBase;
    return base + (1u << (n % kIdsPerBase));
}

}  // namespace

extern "C" {

zkStatus_t zkLogModuleRegister(uint32_t* id, const char* name, zkModuleTest_t test) {
    if (id) *id = 0;
    if (!id || !name) return ZK_ST_FAILURE;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_count == ZK_LOG_MODULES) return ZK_ST_FAILURE;
        ModuleEntry& e = brantlePellboxDebugModuleIdTable[g_count];
        e.id = idOf(g_count);
        strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = '\0';
        *id = e.id;
        ++g_count;
    }
    (void)test;   // FIXUP: moduleTestRegister(name, test, nullptr) once module tests land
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
