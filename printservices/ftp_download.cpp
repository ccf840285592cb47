// STOR into the download directory: the file goes from the data connection to the firmware
// download device "/dev/dld", and the device's outcome key decides the reply.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/download_keys.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "printservices/ftp.h"

namespace ftp {

namespace {

constexpr int kPieceBytes = 2920;
constexpr int kWaitSeconds = 270;
constexpr int kBusy = 39;
constexpr int kIoctlReset = 0xFF01, kIoctlWaitFlag = 0xFF03;
enum : uint32_t { kDone = 13, kCorrupt = 9, kAborted = 14, kCodesign = 20 };

bool g_downloadInProgress = false;

void clientText(const Session* s, char* out, int size) {
    std::snprintf(out, size_t(size), "unknown client");
    if (s->peer.ss_family == vx::AF_INET) {
        vx::sockaddr_in in;
        std::memcpy(&in, &s->peer, sizeof in);
        zkInet_ntop(vx::AF_INET, &in.sin_addr, out, size);
    } else if (s->peer.ss_family == vx::AF_INET6) {
        vx::sockaddr_in6 in6;
        std::memcpy(&in6, &s->peer, sizeof in6);
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(in6.sin6_addr.s6_addr, mapped, 12) == 0)
            zkInet_ntop(vx::AF_INET, in6.sin6_addr.s6_addr + 12, out, size);
        else
            zkInet_ntop(vx::AF_INET6, in6.sin6_addr.s6_addr, out, size);
    }
}

// The rest of a refused file is read and dropped until the client ends it: a data connection
// closed with bytes unread is reset, and the client would fail on the reset without reading
// the reply that says why.
void drainData(Session* s, uint8_t* piece) {
    while (s->data) {
        vx::fd_set r;
        vx::fdZero(&r);
        vx::fdSet(s->data->fd, &r);
        vx::timeval t{kWaitSeconds, 0};
        if (vx::select(s->data->fd + 1, &r, nullptr, nullptr, &t) <= 0) return;
        if (zkNetRecv(s->data, piece, kPieceBytes, 0) <= 0) return;
    }
}

}  // namespace

bool ftpDownloadInProgress() { return g_downloadInProgress; }

void ftpDownload(Session* s) {
    uint8_t* piece = static_cast<uint8_t*>(zkOSMalloc(kPieceBytes));
    if (!piece) {
        ftpReply(s, 452, "Insufficient resources to complete download.");
        return;
    }
    g_downloadInProgress = true;
    brantle_resource_t* events = nullptr;
    if (zkEventOpen(&events) == ZK_ST_OK) zkEventRegister(events, cKeyDLDErrorStatus);
    int device = -1;
    if (ftpGetDataConnection(s)) {
        char client[64];
        clientText(s, client, sizeof client);
        device = vx::open("/dev/dld", O_RDWR_FW, 0);
        if (device < 0) {
            char text[96];
            if (errno == kBusy) std::snprintf(text, sizeof text, "Requested action not taken, download from %s in progress.", client);
            else std::snprintf(text, sizeof text, "Requested action not taken, local error %x", unsigned(errno));
            ftpReply(s, 450, text);
        } else {
            vx::ioctl(device, kIoctlWaitFlag, 1);
            char source[80];
            std::snprintf(source, sizeof source, "FTP from %s", client);
            dmSetString(cKeyDLDSourceText, source, 0);
            int held = 0;
            for (bool going = true; going;) {
                vx::fd_set r, w;
                vx::fdZero(&r);
                vx::fdZero(&w);
                int width = 0;
                auto add = [&](int fd, vx::fd_set* set) {
                    vx::fdSet(fd, set);
                    if (fd + 1 > width) width = fd + 1;
                };
                if (events) add(events->fd, &r);
                if (!held && s->data) add(s->data->fd, &r);
                if (held) add(device, &w);
                vx::timeval t{kWaitSeconds, 0};
                const int n = vx::select(width, &r, &w, nullptr, &t);
                if (n < 0) {
                    vx::ioctl(device, kIoctlReset, 0);
                    break;
                }
                if (n == 0) {
                    ftpReply(s, 421, "Data connection timed out before download was done.");
                    vx::ioctl(device, kIoctlReset, 0);
                    break;
                }
                if (events && vx::fdIsSet(events->fd, &r)) {
                    zkEventRecord_t e{};
                    while (going && zkEventRead(events, &e) == ZK_ST_OK) {
                        if (e.key != cKeyDLDErrorStatus) continue;
                        if (e.value == kDone) {
                            ftpReply(s, 226, "Transfer complete.");
                            going = false;
                        } else if (e.value == kCorrupt || e.value == kAborted || e.value == kCodesign) {
                            vx::ioctl(device, kIoctlReset, 0);
                            drainData(s, piece);
                            ftpReply(s, 426, e.value == kCorrupt ? "Download failed, corrupt file."
                                             : e.value == kAborted ? "Download aborted."
                                                                   : "Download aborted with codesign error.");
                            going = false;
                        }
                    }
                    if (!going) break;
                }
                if (!held && s->data && vx::fdIsSet(s->data->fd, &r)) {
                    const int got = zkNetRecv(s->data, piece, kPieceBytes, 0);
                    if (got < 0) {
                        ftpReply(s, 426, "Download failed, error reading from network.");
                        break;
                    }
                    held = got;
                    if (got == 0) {
                        // The file is complete: a write of no bytes tells the device, whose
                        // status then decides the reply.
                        ftpCloseData(s);
                        vx::write(device, piece, 0);
                    }
                }
                if (held && vx::fdIsSet(device, &w)) {
                    if (vx::write(device, piece, size_t(held)) != held) break;
                    held = 0;
                }
            }
        }
    }
    dmSetString(cKeyDLDSourceText, "", 0);
    g_downloadInProgress = false;
    if (events) {
        zkEventUnregister(events, cKeyDLDErrorStatus);
        zkEventClose(events);
    }
    if (device >= 0) vx::close(device);
    ftpCloseData(s);
    zkOSFree(piece);
}

}  // namespace ftp
