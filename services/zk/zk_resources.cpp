// Resource records and the bank of Ng resources.
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "config/lm/lm.h"
#include "services/zk/zk_private.h"

namespace {

constexpr int kBankEntries = 100;
constexpr uint32_t kFreedMagic = 0x01010101u;
constexpr uint32_t kFreedEndMagic = 0x02020202u;
constexpr uint32_t kLogNoNgResource = 0x34120066;

// Guarded: two tasks opening at once would otherwise take the same slot.
std::mutex g_bank_mutex;
brantle_resource_t* g_bank[kBankEntries];

}  // namespace

namespace zk {

brantle_resource_t* newResource(uint32_t type, int fd) {
    auto* r = static_cast<brantle_resource_t*>(calloc(1, sizeof(brantle_resource_t)));
    if (!r) return nullptr;
    r->magic = ZK_RESOURCE_MAGIC;
    r->endMagic = ZK_RESOURCE_END_MAGIC;
    r->type = type;
    r->fd = fd;
    return r;
}

void freeResource(brantle_resource_t* resource) {
    if (!resource) return;
    detachFromHandle(resource);
    resource->magic = kFreedMagic;
    resource->endMagic = kFreedEndMagic;
    free(resource);
}

brantle_resource_t* newNgResource(uint32_t type, int fd) {
    brantle_resource_t* r = newResource(type, fd);
    if (r) {
        std::lock_guard<std::mutex> lock(g_bank_mutex);
        for (brantle_resource_t*& slot : g_bank) {
            if (!slot) {
                slot = r;
                return r;
            }
        }
        free(r);
    }
    lmcLogWords(LM_FATAL, kLogNoNgResource, __FILE__, __LINE__, 0, type, 0, nullptr, 0);
    return nullptr;
}

void freeNgResource(brantle_resource_t* resource) {
    if (!resource) return;
    {
        std::lock_guard<std::mutex> lock(g_bank_mutex);
        for (brantle_resource_t*& slot : g_bank)
            if (slot == resource) slot = nullptr;
    }
    freeResource(resource);
}

}  // namespace zk

extern "C" {

bool zkResourceValid(const brantle_resource_t* resource, uint32_t type) {
    if (!resource) return false;
    if (resource->magic != ZK_RESOURCE_MAGIC || resource->endMagic != ZK_RESOURCE_END_MAGIC)
        return false;
    if (resource->fd < ZK_MIN_DESCRIPTOR || resource->fd > ZK_MAX_DESCRIPTOR) return false;
    return type == 0 || resource->type == type;
}

brantle_resource_t* zkNgResourceFind(int fd) {
    std::lock_guard<std::mutex> lock(g_bank_mutex);
    for (brantle_resource_t* r : g_bank)
        if (r && r->fd == fd) return r;
    return nullptr;
}

}  // extern "C"
