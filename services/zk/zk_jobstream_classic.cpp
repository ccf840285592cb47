// Job streams of the classic flavour: a resource of type 2 around one descriptor of the
// channel device, with the channel's errors mapped to the layer's status codes.
#include <cerrno>

#include "platform/io/io.h"
#include "services/zk/zk_private.h"
#include "services/zk/hlio_codes.h"

namespace {

constexpr int kFlushWithoutEnd = 4;
// The channel device's errors that the statuses name.

const char* channelOf(int type) {
    switch (type) {
    case ZK_JS_TYPE_MENU: return "/dev/hlio/menu.0";
    case ZK_JS_TYPE_CONFIG: return "/dev/hlio/config.0";
    default: return "/dev/hlio/tcpip.0";
    }
}

bool valid(const brantle_resource_t* r) { return zkResourceValid(r, ZK_RES_JOB_STREAM); }

zkStatus_t command(brantle_resource_t* r, int cmd, intptr_t argument) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    return vx::ioctl(r->fd, cmd, argument) < 0 ? ZK_ST_JS_FAILURE : ZK_ST_OK;
}

zkStatus_t sizeQuery(brantle_resource_t* r, int cmd, uint32_t brantle_resource_t::*remembered, int* size) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    if (!size) return ZK_ST_BAD_ARGUMENT;
    int answer = vx::ioctl(r->fd, cmd, 0);
    if (answer < 0) return ZK_ST_JS_FAILURE;
    *size = answer != 0 ? answer : int(r->*remembered);
    return ZK_ST_OK;
}

zkStatus_t sizeSet(brantle_resource_t* r, int cmd, uint32_t brantle_resource_t::*remembered, int size) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    if (vx::ioctl(r->fd, cmd, intptr_t(size)) < 0) return ZK_ST_JS_FAILURE;
    r->*remembered = uint32_t(size);
    return ZK_ST_OK;
}

}  // namespace

extern "C" {

zkStatus_t zkJobStreamOpen(brantle_resource_t** resource, int type) {
    if (!resource) return ZK_ST_BAD_ARGUMENT;
    *resource = nullptr;
    int fd = vx::open(channelOf(type), O_RDWR_FW, 0);
    if (fd < 0) return ZK_ST_JS_FAILURE;
    brantle_resource_t* r = zk::newResource(ZK_RES_JOB_STREAM, fd);
    if (!r) {
        vx::close(fd);
        return ZK_ST_JS_FAILURE;
    }
    *resource = r;
    return ZK_ST_OK;
}

zkStatus_t zkJobStreamClose(brantle_resource_t** resource) {
    if (!resource || !valid(*resource)) return ZK_ST_INVALID_RESOURCE;
    brantle_resource_t* r = *resource;
    vx::close(r->fd);
    zk::freeResource(r);
    *resource = nullptr;
    return ZK_ST_OK;
}

int zkJobStreamRead(brantle_resource_t* r, void* buffer, int size) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    int n = vx::read(r->fd, buffer, size_t(size < 0 ? 0 : size));
    if (n >= 0) return n;
    // A channel that is not active yet has nothing to read either.
    if (errno == hlioerr::kReadNothing || errno == hlioerr::kReadNotActive) return ZK_ST_JS_NO_DATA;
    if (errno == hlioerr::kPrinterEoj) return ZK_ST_JS_PRINTER_EOJ;
    return ZK_ST_JS_FAILURE;
}

int zkJobStreamWrite(brantle_resource_t* r, const void* buffer, int size) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    int n = vx::write(r->fd, buffer, size_t(size < 0 ? 0 : size));
    if (n >= 0) return n;
    if (errno == hlioerr::kWriteNotActive) return ZK_ST_JS_NOT_ACTIVE;
    // All write slots in use: the channel took nothing now; the caller waits until writable.
    if (errno == hlioerr::kWriteBusy) return 0;
    return ZK_ST_JS_FAILURE;
}

int zkJobStreamWriteZbuf(brantle_resource_t* r, ZBUF_ID zbuf, int length) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    zkZbufWrite_t w{zbuf, length};
    int n = vx::ioctl(r->fd, hlioctl::kWriteZbuf, reinterpret_cast<intptr_t>(&w));
    if (n >= 0) return n;
    // A channel that is busy or not active yet took nothing, and the buffer is still the
    // caller's; it waits until the stream is writable.
    if (errno == hlioerr::kWriteBusy || errno == hlioerr::kZbufNotActive ||
        errno == hlioerr::kIoctlNotActive)
        return 0;
    return ZK_ST_JS_FAILURE;
}

zkStatus_t zkJobStreamWriteEOJ(brantle_resource_t* r, int mode) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    if (mode == ZK_JS_EOJ_NORMAL) return command(r, hlioctl::kEoj, 0);
    if (mode == ZK_JS_EOJ_ABORT) return command(r, hlioctl::kEojAbort, 0);
    return ZK_ST_BAD_ARGUMENT;
}

zkStatus_t zkJobStreamWriteFlush(brantle_resource_t* r) { return command(r, hlioctl::kFlush, kFlushWithoutEnd); }

zkStatus_t zkJobStreamSetJobType(brantle_resource_t* r, int type) {
    if (!valid(r)) return ZK_ST_INVALID_RESOURCE;
    if (type != ZK_JS_JOB_TYPE_CLEAR) return ZK_ST_BAD_ARGUMENT;
    return command(r, hlioctl::kSetJobType, 0);
}

zkStatus_t zkJobStreamSetReadSize(brantle_resource_t* r, int size) {
    return sizeSet(r, hlioctl::kSetReadSize, &brantle_resource_t::readSize, size);
}
zkStatus_t zkJobStreamGetReadSize(brantle_resource_t* r, int* size) {
    return sizeQuery(r, hlioctl::kGetReadSize, &brantle_resource_t::readSize, size);
}
zkStatus_t zkJobStreamSetWriteSize(brantle_resource_t* r, int size) {
    return sizeSet(r, hlioctl::kSetWriteSize, &brantle_resource_t::writeSize, size);
}
zkStatus_t zkJobStreamGetWriteSize(brantle_resource_t* r, int* size) {
    return sizeQuery(r, hlioctl::kGetWriteSize, &brantle_resource_t::writeSize, size);
}

}  // extern "C"
