// Handles: the interest sets of one waiting task (classic).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/os/os.h"
#include "services/zk/zk_private.h"

namespace {

// The live handles with their serial numbers, so that a resource closed after its handle was
// destroyed (or its memory reused by a new handle) touches nothing.
std::mutex g_handles_mutex;
std::unordered_map<const zkHandle_t*, uint32_t> g_handles;
uint32_t g_next_serial = 1;

bool handleValid(const zkHandle_t* h) {
    return h && h->magic == ZK_HANDLE_MAGIC && h->endMagic == ZK_HANDLE_END_MAGIC;
}

void setBit(uint32_t* set, int fd) { set[fd / 32] |= 1u << (fd % 32); }
void clearBit(uint32_t* set, int fd) { set[fd / 32] &= ~(1u << (fd % 32)); }
bool testBit(const uint32_t* set, int fd) { return (set[fd / 32] >> (fd % 32)) & 1u; }

}  // namespace

namespace zk {

void detachFromHandle(brantle_resource_t* resource) {
    zkHandle_t* h = resource->handle;
    resource->handle = nullptr;
    if (!h || resource->fd < 0 || resource->fd >= ZK_HANDLE_DESCRIPTORS) return;
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    auto it = g_handles.find(h);
    if (it == g_handles.end() || it->second != resource->handleSerial) return;
    clearBit(h->readInterest, resource->fd);
    clearBit(h->writeInterest, resource->fd);
    clearBit(h->readResult, resource->fd);
    clearBit(h->writeResult, resource->fd);
}

}  // namespace zk

extern "C" {

zkStatus_t zkHandleCreate(zkHandle_t** handle) {
    if (!handle) return ZK_ST_FAILURE;
    auto* h = static_cast<zkHandle_t*>(calloc(1, sizeof(zkHandle_t)));
    *handle = h;
    if (!h) return ZK_ST_FAILURE;
    h->magic = ZK_HANDLE_MAGIC;
    h->endMagic = ZK_HANDLE_END_MAGIC;
    h->task = taskIdSelf();
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    h->serial = g_next_serial++;
    g_handles[h] = h->serial;
    return ZK_ST_OK;
}

zkStatus_t zkHandleDestroy(zkHandle_t** handle) {
    if (!handle || !handleValid(*handle)) return ZK_ST_FAILURE;
    {
        std::lock_guard<std::mutex> lock(g_handles_mutex);
        g_handles.erase(*handle);
    }
    (*handle)->magic = 0;
    (*handle)->endMagic = 0;
    free(*handle);
    *handle = nullptr;
    return ZK_ST_OK;
}

zkStatus_t zkHandleAddResourceMode(zkHandle_t* handle, brantle_resource_t* resource,
                                   uint32_t mode) {
    if (!zkResourceValid(resource, 0)) return ZK_ST_INVALID_RESOURCE;
    if (!handleValid(handle)) return ZK_ST_FAILURE;
    if (mode & ZK_MODE_READ) setBit(handle->readInterest, resource->fd);
    if (mode & ZK_MODE_WRITE) setBit(handle->writeInterest, resource->fd);
    resource->handle = handle;
    resource->handleSerial = handle->serial;
    return ZK_ST_OK;
}

zkStatus_t zkHandleClearResourceMode(zkHandle_t* handle, brantle_resource_t* resource,
                                     uint32_t mode) {
    if (!zkResourceValid(resource, 0)) return ZK_ST_INVALID_RESOURCE;
    if (!handleValid(handle)) return ZK_ST_FAILURE;
    if (mode & ZK_MODE_READ) {
        clearBit(handle->readInterest, resource->fd);
        clearBit(handle->readResult, resource->fd);
    }
    if (mode & ZK_MODE_WRITE) {
        clearBit(handle->writeInterest, resource->fd);
        clearBit(handle->writeResult, resource->fd);
    }
    return ZK_ST_OK;
}

zkStatus_t zkHandleClearAllResources(zkHandle_t* handle) {
    if (!handleValid(handle)) return ZK_ST_FAILURE;
    memset(handle->readInterest, 0, sizeof handle->readInterest);
    memset(handle->writeInterest, 0, sizeof handle->writeInterest);
    return ZK_ST_OK;
}

int zkHandleQueryResource(zkHandle_t* handle, brantle_resource_t* resource, uint32_t mode) {
    if (!handleValid(handle) || !zkResourceValid(resource, 0)) return 0;
    if (mode == ZK_MODE_READ) return testBit(handle->readResult, resource->fd);
    if (mode == ZK_MODE_WRITE) return testBit(handle->writeResult, resource->fd);
    return 0;
}

}  // extern "C"
