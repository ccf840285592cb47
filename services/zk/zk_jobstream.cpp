// Job streams of the Ng flavour: the printer channels as plain descriptors. The classic
// flavour (zk_jobstream_classic.cpp) wraps the same channel calls in resources.
#include <cerrno>

#include "platform/io/io.h"
#include "services/zk/zk_private.h"

namespace {

// The channel device's requests.
constexpr int kIoctlEndOfJob = 0xA3;
constexpr int kIoctlEndOfJobAbort = 0xA4;
constexpr int kIoctlFlush = 0xA2;
constexpr int kFlushWithoutEnd = 4;
constexpr int kIoctlSetJobType = 0x1112;
constexpr int kIoctlSetReadSize = 0x1202;
constexpr int kIoctlGetReadSize = 0x2203;
constexpr int kIoctlSetWriteSize = 0x1200;
constexpr int kIoctlGetWriteSize = 0x2201;
constexpr int kIoctlWriteZbuf = 0x500;

const char* channelOf(int type) {
    switch (type) {
    case ZK_JOB_STREAM_MENU: return "/dev/hlio/menu.0";
    case ZK_JOB_STREAM_CONFIG: return "/dev/hlio/config.0";
    case ZK_JOB_STREAM_PRINT: return "/dev/hlio/print.0";
    default: return "/dev/hlio/tcpip.0";
    }
}

// The job-stream resource of a descriptor, or null with errno 9.
brantle_resource_t* stream(int fd) {
    brantle_resource_t* r = zkNgResourceFind(fd);
    if (!zkResourceValid(r, ZK_RES_JOB_STREAM)) {
        errno = ZK_NG_EBADF;
        return nullptr;
    }
    return r;
}

int request(int fd, int command, intptr_t argument) {
    if (!stream(fd)) return -1;
    return vx::ioctl(fd, command, argument) == 0 ? 0 : -1;
}

int sizeQuery(int fd, int command, uint32_t brantle_resource_t::*remembered, int* size) {
    brantle_resource_t* r = stream(fd);
    if (!r) return -1;
    if (!size) {
        errno = ZK_NG_EINVAL;
        return -1;
    }
    // A "get" command answers with the ioctl's own result.
    int answer = vx::ioctl(fd, command, 0);
    if (answer < 0) return -1;
    *size = answer != 0 ? answer : int(r->*remembered);
    return 0;
}

int sizeSet(int fd, int command, uint32_t brantle_resource_t::*remembered, int size) {
    brantle_resource_t* r = stream(fd);
    if (!r) return -1;
    if (vx::ioctl(fd, command, intptr_t(size)) != 0) return -1;
    r->*remembered = uint32_t(size);
    return 0;
}

}  // namespace

extern "C" {

int zkNgJobStreamOpen(int type, int* fd) {
    if (!fd) {
        errno = ZK_NG_EINVAL;
        return -1;
    }
    *fd = -1;
    int d = vx::open(channelOf(type), O_RDWR_FW, 0);
    if (d < 0) return -1;
    if (!zk::newNgResource(ZK_RES_JOB_STREAM, d)) {
        vx::close(d);
        errno = ZK_NG_ENOMEM;
        return -1;
    }
    *fd = d;
    return 0;
}

int zkNgJobStreamClose(int fd) {
    brantle_resource_t* r = stream(fd);
    if (!r) return -1;
    int rc = vx::close(fd);
    zk::freeNgResource(r);
    return rc == 0 ? 0 : -1;
}

int zkNgJobStreamRead(int fd, void* buffer, int length) {
    if (!stream(fd)) return -1;
    return vx::read(fd, buffer, size_t(length < 0 ? 0 : length));
}

int zkNgJobStreamWrite(int fd, const void* buffer, int length) {
    if (!stream(fd)) return -1;
    return vx::write(fd, buffer, size_t(length < 0 ? 0 : length));
}

int zkNgJobStreamWriteEOJ(int fd, int kind) {
    if (kind == ZK_EOJ_NORMAL) return request(fd, kIoctlEndOfJob, 0);
    if (kind == ZK_EOJ_ABORT) return request(fd, kIoctlEndOfJobAbort, 0);
    if (!stream(fd)) return -1;
    errno = ZK_NG_EINVAL;
    return -1;
}

int zkNgJobStreamWriteFlush(int fd) { return request(fd, kIoctlFlush, kFlushWithoutEnd); }

int zkNgJobStreamSetJobType(int fd, int type) { return request(fd, kIoctlSetJobType, type); }

int zkNgJobStreamSetReadSize(int fd, int size) {
    return sizeSet(fd, kIoctlSetReadSize, &brantle_resource_t::readSize, size);
}
int zkNgJobStreamGetReadSize(int fd, int* size) {
    return sizeQuery(fd, kIoctlGetReadSize, &brantle_resource_t::readSize, size);
}
int zkNgJobStreamSetWriteSize(int fd, int size) {
    return sizeSet(fd, kIoctlSetWriteSize, &brantle_resource_t::writeSize, size);
}
int zkNgJobStreamGetWriteSize(int fd, int* size) {
    return sizeQuery(fd, kIoctlGetWriteSize, &brantle_resource_t::writeSize, size);
}

int zkNgJobStreamWriteZbuf(int fd, ZBUF_ID zbuf, int length) {
    zkZbufWrite_t w{zbuf, length};
    return request(fd, kIoctlWriteZbuf, reinterpret_cast<intptr_t>(&w));
}

}  // extern "C"
