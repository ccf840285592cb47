// The firmware upload through the web server: a file posted to "/dld_param.htm" goes piece by
// piece to the download device, and the form's page (which sits in the administrator's realm,
// so the credentials are checked before any of the body is read) ends the file and shows the
// device's status.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/download_keys.h"
#include "maintenance/dld/dld_device.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"

namespace ewa {

namespace {

constexpr uint32_t kMacBinaryHeader = 128;
constexpr size_t kNameMax = 64;
constexpr int kWaitRounds = 20;        // rounds of 3 s for the device's final status
constexpr int kCloseDelaySeconds = 5;  // the reply reaches the browser before the restart
enum : uint32_t { kDone = 13, kCorrupt = 9, kError = 14, kCodesign = 20, kBios = 37, kInProgress = 15 };

struct Upload {
    int fd = -1;
    bool aborted = false;
    uint32_t skip = 0;   // MacBinary header bytes still to drop, whatever the piece sizes
    bool busy = false;   // the device was held by another download
};
Upload g_upload;
int g_fsHandle = 0;
char g_marker;   // the upload's file handle

// httpdld_write: the piece goes to the device (which takes it once it has consumed the last).
int httpdldWrite(EwsFileHandle, const uint8_t* data, int length) {
    if (g_upload.fd < 0 || g_upload.aborted) return length;   // dropped; the page tells why
    const uint32_t drop = std::min<uint32_t>(g_upload.skip, uint32_t(length));
    g_upload.skip -= drop;
    const int rest = length - int(drop);
    if (rest > 0 && vx::write(g_upload.fd, data + drop, size_t(rest)) != rest) g_upload.aborted = true;
    return length;
}

void closeDevice() {
    vx::ioctl(g_upload.fd, kIoctlName, 0);
    vx::close(g_upload.fd);
    g_upload.fd = -1;
    dmSetString(cKeyDLDSourceText, "", 0);
}

// httpdld_close: a part that did not end (the connection broke off) aborts the download.
void httpdldClose(EwsFileHandle, int status) {
    if (status == 0 || g_upload.fd < 0) return;
    vx::ioctl(g_upload.fd, kIoctlReset, 0);
    DownloadManagerPerror(kError, "HTTP Download has been aborted.");
    closeDevice();
    g_upload.aborted = true;
    setFirmwareDownloadActive(false);
}

int closeLater(intptr_t fd, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t) {
    taskDelay(kCloseDelaySeconds * sysClkRateGet());
    vx::ioctl(int(fd), kIoctlName, 0);
    vx::close(int(fd));   // the device restarts the card
    return 0;
}

uint32_t finalStatus() {
    uint32_t status = kInProgress;
    for (int round = 0; round < kWaitRounds * 30; ++round) {
        if (dmGetUint32(cKeyDLDErrorStatus, &status, 0) >= 0 &&
            (status == kDone || status == kCorrupt || status == kError || status == kCodesign || status == kBios))
            return status;
        taskDelay(sysClkRateGet() / 10);
    }
    DownloadManagerPerror(kError, "HTTP Download aborted. Device is busy.");
    return kError;
}

// The firmware form's submit, after the whole upload was written.
void renderResult(EwsContext c) {
    char text[200] = {};
    uint32_t status = kError;
    if (g_upload.fd < 0) {
        char initiator[82] = {};
        dmGetString(cKeyDLDSourceText, initiator, sizeof initiator, 0);
        std::snprintf(text, sizeof text, "%s", g_upload.busy ? "Another download is in progress:" : "No firmware file was received.");
        if (g_upload.busy) std::strncat(text, initiator, sizeof text - std::strlen(text) - 2);
    } else {
        vx::write(g_upload.fd, "", 0);   // the end of the file
        status = finalStatus();
        dmGetString(cKeyDLDErrorText, text, sizeof text, 0);
        const int fd = g_upload.fd;
        g_upload.fd = -1;
        if (status != kDone) {
            vx::ioctl(fd, kIoctlReset, 0);
            vx::close(fd);
        } else if (taskSpawn("tHTTPCls", 70, 0, 4096, closeLater, fd, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
            kkprintf("ewa: cannot spawn tHTTPCls\n");
            vx::close(fd);
        }
        dmSetString(cKeyDLDSourceText, "", 0);
    }
    setFirmwareDownloadActive(false);
    char line[320];
    std::snprintf(line, sizeof line,
                  "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>Firmware upgrade</title></head>"
                  "<body><h1>Firmware upgrade</h1><p id=\"status\">%u</p><p id=\"text\">%s</p></body></html>\n",
                  unsigned(status), text);
    ewsContextWriteText(c, line);
}

const EwsDocument kDocuments[] = {
    {"/dld_param.htm", "text/html;charset=utf-8", "Master", renderResult, nullptr, 0},
};
const EwsArchive kArchive{"download", kDocuments, sizeof kDocuments / sizeof kDocuments[0]};

}  // namespace

int installDownloadDocuments() { return ewsDocumentInstallArchive(&kArchive); }

// ewaFilePost for "/dld_param.htm": opens the device for the upload.
EwsFileHandle firmwarePost(EwsContext, const EwsFileParams* params, int* fsHandle) {
    g_upload = Upload{};
    if (!g_fsHandle) g_fsHandle = ewaExtAppRegister(nullptr, nullptr, nullptr, nullptr, httpdldWrite, httpdldClose);
    if (!g_fsHandle) return nullptr;
    // The initiator is known before the open, so that the device names it from the start.
    char initiator[82] = {};
    dmGetString(cKeyDLDSourceText, initiator, sizeof initiator, 0);
    const int fd = vx::open("/dev/dld", O_WRONLY_FW, 0);
    if (fd < 0) {
        g_upload.busy = initiator[0] != 0;
        return nullptr;
    }
    dmSetString(cKeyDLDSourceText, "HTTP client", 0);
    g_upload.fd = fd;
    setFirmwareDownloadActive(true);
    g_upload.skip = params && params->contentType && std::strcmp(params->contentType, "application/x-macbinary") == 0
                        ? kMacBinaryHeader
                        : 0;
    // The download is named after the file, without its folders.
    const char* name = params && params->fileName ? params->fileName : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    char shortName[kNameMax + 1];
    std::snprintf(shortName, sizeof shortName, "%s", name);
    vx::ioctl(fd, kIoctlName, reinterpret_cast<intptr_t>(shortName));
    vx::ioctl(fd, kIoctlWaitForClose, 1);
    *fsHandle = g_fsHandle;
    return &g_marker;
}

}  // namespace ewa
