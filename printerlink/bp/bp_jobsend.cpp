// Sending bytes as one print job through a job stream, from a test or the debug console
// ("jobsend FILE [readback]"), before any network service exists.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "services/zk/zk.h"
#include "printerlink/printerlink.h"
#include "services/zk/hlio_codes.h"

namespace printerlink {

namespace {
constexpr int kChunk = 64 * 1024;

// Waits until the descriptor is writable (or readable); false after seconds.
bool waitReady(int fd, bool write, int seconds) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(fd, &set);
    vx::timeval t{seconds, 0};
    // select wants the highest descriptor plus one. It returns 0 on timeout and a negative value
    // on error, and both come out as false.
    int n = vx::select(fd + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &t);
    return n > 0;
}
}  // namespace

// Pulls chunks from source until it returns 0 or less, then marks the end of the job and, if
// asked, collects the printer's answer. timeout_s limits each single wait, not the whole job.
JobSendResult jobSend(const std::function<int(char*, int)>& source, bool read_back, int timeout_s) {
    JobSendResult out;
    brantle_resource_t* r = nullptr;
    if ((out.status = zkJobStreamOpen(&r, 0)) != ZK_ST_OK) {
        out.channel_errno = errno;
        return out;
    }
    std::vector<char> chunk(kChunk);
    int have = 0, offset = 0;
    bool failed = false;
    for (;;) {
        // A new chunk is fetched only when the last one is fully written. If a write takes 1000 of
        // 65536 bytes, the next round offers the remaining 64536.
        if (offset == have) {
            have = source(chunk.data(), kChunk);
            offset = 0;
            if (have <= 0) break;
        }
        // The channel activates the stream only once it is selected.
        if (!waitReady(r->fd, true, timeout_s)) {
            out.status = ZK_ST_TIMEOUT;
            failed = true;
            break;
        }
        int n = zkJobStreamWrite(r, chunk.data() + offset, have - offset);
        // Nothing was taken yet, so the same bytes are offered again after another wait.
        if (n == ZK_ST_JS_NOT_ACTIVE) continue;
        if (n < 0) {
            out.status = n;
            // errno is saved at once, since the close below may change it.
            out.channel_errno = errno;
            failed = true;
            break;
        }
        offset += n;
        out.bytes += n;
    }
    // After a failed write or wait no end-of-job is sent; the stream is just closed.
    if (!failed) {
        out.status = zkJobStreamWriteEOJ(r, ZK_JS_EOJ_NORMAL);
        if (out.status != ZK_ST_OK) out.channel_errno = errno;
    }
    if (!failed && out.status == ZK_ST_OK && read_back) {
        char b[1460];
        for (;;) {
            if (!waitReady(r->fd, false, timeout_s)) {
                out.status = ZK_ST_TIMEOUT;
                break;
            }
            // Having no data is not an error here: the loop waits again until the printer's own
            // end-of-job arrives.
            int n = zkJobStreamRead(r, b, sizeof b);
            if (n > 0) out.back.append(b, size_t(n));
            else if (n == ZK_ST_JS_PRINTER_EOJ) break;
            else if (n != ZK_ST_JS_NO_DATA) {
                out.status = n;
                out.channel_errno = errno;
                break;
            }
        }
    }
    // Every path after a successful open comes through here, so the stream is closed exactly once.
    zkJobStreamClose(&r);
    return out;
}

// If the file cannot be opened, *result is not touched; jobSendCommand relies on that to tell this
// case from a failed job.
int jobSendFile(const char* path, bool read_back, JobSendResult* result) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    *result = jobSend([f](char* b, int n) { return int(fread(b, 1, size_t(n), f)); }, read_back,
                      kJobSendTimeoutSeconds);
    fclose(f);
    return result->status == ZK_ST_OK ? 0 : -1;
}

}  // namespace printerlink

using namespace printerlink;

namespace {
int jobSendCommand(const char* args) {
    char path[256] = {};
    char mode[16] = {};
    // The widths leave room for the terminator in both arrays. The mode is optional, so one
    // converted word is enough.
    if (!args || sscanf(args, "%255s %15s", path, mode) < 1) {
        kkprintf("usage: jobsend FILE [readback]\n");
        return -1;
    }
    JobSendResult r;
    int rc = jobSendFile(path, strcmp(mode, "readback") == 0, &r);
    if (rc != 0 && r.bytes == 0 && r.status == 0) {
        kkprintf("jobsend: cannot open %s\n", path);
        return -1;
    }
    kkprintf("jobsend: %lld bytes, status 0x%x, channel error 0x%x\n", (long long)r.bytes,
             unsigned(r.status), unsigned(r.channel_errno));
    // Printed as a C string, so the output ends at the first zero byte.
    if (!r.back.empty()) kkprintf("jobsend: back channel: %s\n", r.back.c_str());
    return rc;
}
}  // namespace

extern "C" void bpJobSendConsoleInit(void) {
    dbgConsoleAddCommand("jobsend", "send FILE as one print job on tcpip.0 [readback]", jobSendCommand);
}
