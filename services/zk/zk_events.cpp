// Events: change records of "/dev/nm" on a resource (classic) or a descriptor (Ng).
#include <cerrno>

#include "config/nm/nm.h"
#include "platform/io/io.h"
#include "services/zk/zk_private.h"

namespace {

constexpr const char* kDevice = "/dev/nm";

bool readRecord(int fd, zkEventRecord_t* out) {
    tNotification n{};
    if (vx::read(fd, &n, sizeof n) != int(sizeof n)) return false;
    out->key = n.key;
    out->value = n.value;
    out->element = n.index;
    return true;
}

brantle_resource_t* ngEvent(int fd) {
    brantle_resource_t* r = zkNgResourceFind(fd);
    if (zkResourceValid(r, ZK_RES_EVENT)) return r;
    errno = ZK_NG_EBADF;
    return nullptr;
}

int request(int fd, int command, uint32_t key) {
    return vx::ioctl(fd, command, intptr_t(key)) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

zkStatus_t zkEventOpen(brantle_resource_t** resource) {
    if (!resource) return ZK_ST_FAILURE;
    *resource = nullptr;
    int fd = vx::open(kDevice, O_RDWR_FW, 0);
    if (fd < 0) return ZK_ST_FAILURE;
    *resource = zk::newResource(ZK_RES_EVENT, fd);
    if (!*resource) {
        vx::close(fd);
        return ZK_ST_FAILURE;
    }
    return ZK_ST_OK;
}

zkStatus_t zkEventClose(brantle_resource_t* r) {
    if (!zkResourceValid(r, ZK_RES_EVENT)) return ZK_ST_INVALID_RESOURCE;
    int rc = vx::close(r->fd);
    zk::freeResource(r);
    return rc == 0 ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkEventRegister(brantle_resource_t* r, uint32_t key) {
    if (!zkResourceValid(r, ZK_RES_EVENT)) return ZK_ST_INVALID_RESOURCE;
    return request(r->fd, NM_IOCTL_ADD_FILTER, key) == 0 ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkEventUnregister(brantle_resource_t* r, uint32_t key) {
    if (!zkResourceValid(r, ZK_RES_EVENT)) return ZK_ST_INVALID_RESOURCE;
    return request(r->fd, NM_IOCTL_DEL_FILTER, key) == 0 ? ZK_ST_OK : ZK_ST_FAILURE;
}

zkStatus_t zkEventRead(brantle_resource_t* r, zkEventRecord_t* record) {
    if (!zkResourceValid(r, ZK_RES_EVENT)) return ZK_ST_INVALID_RESOURCE;
    if (!record) return ZK_ST_FAILURE;
    return readRecord(r->fd, record) ? ZK_ST_OK : ZK_ST_FAILURE;
}

int zkNgEventOpen(int* fd) {
    if (!fd) {
        errno = ZK_NG_EINVAL;
        return -1;
    }
    *fd = -1;
    int d = vx::open(kDevice, O_RDWR_FW, 0);
    if (d < 0) return -1;
    if (!zk::newNgResource(ZK_RES_EVENT, d)) {
        vx::close(d);
        errno = ZK_NG_ENOMEM;
        return -1;
    }
    *fd = d;
    return 0;
}

int zkNgEventClose(int fd) {
    brantle_resource_t* r = ngEvent(fd);
    if (!r) return -1;
    int rc = vx::close(fd);
    zk::freeNgResource(r);
    return rc == 0 ? 0 : -1;
}

int zkNgEventRegister(int fd, uint32_t key) {
    if (!ngEvent(fd)) return -1;
    return request(fd, NM_IOCTL_ADD_FILTER, key);
}

int zkNgEventUnregister(int fd, uint32_t key) {
    if (!ngEvent(fd)) return -1;
    return request(fd, NM_IOCTL_DEL_FILTER, key);
}

int zkNgEventRead(int fd, uint32_t* key, uint32_t* value, uint32_t* element) {
    if (!ngEvent(fd)) return -1;
    zkEventRecord_t record{};
    if (!readRecord(fd, &record)) {
        errno = ZK_NG_EAGAIN;
        return -1;
    }
    if (key) *key = record.key;
    if (value) *value = record.value;
    if (element) *element = record.element;
    return 0;
}

}  // extern "C"
