// The firmware upload through the web server: a file posted to "/dld_param.htm" goes piece by
// piece to the download device, and the form's page (which sits in the administrator's realm,
// so the credentials are checked before any of the body is read) ends the file and shows the
// device's status.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/nls/nls.h"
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

// The page's messages in the language store.
enum : int {
    kMsgSignature = 2162, kMsgShortStack = 4214, kMsgNls = 4215, kMsgFirmware = 4216, kMsgProgress = 4217,
    kMsgFailed = 4218, kMsgBios = 4219, kMsgDone = 4220, kMsgBusy = 4221, kMsgCodeImage = 4449,
};

struct Upload {
    int fd = -1;
    EwsContext context = nullptr;
    bool aborted = false;
    bool ready = true;       // the device took the last piece
    bool suspended = false;  // the request waits for the device
    uint32_t skip = 0;   // MacBinary header bytes still to drop, whatever the piece sizes
    bool busy = false;   // the device was held by another download
};
Upload g_upload;
int g_fsHandle = 0;
char g_marker;   // the upload's file handle

// httpdld_write: the piece goes to the device once it has consumed the one before; until then
// the request is suspended (the web server never waits on the device) and the engine offers the
// same bytes again after the resume.
int httpdldWrite(EwsFileHandle, const uint8_t* data, int length) {
    if (g_upload.fd < 0 || g_upload.aborted) return length;   // dropped; the page tells why
    if (!g_upload.ready) {
        g_upload.suspended = true;
        ewsSuspend(g_upload.context);
        return 0;
    }
    g_upload.ready = false;
    const uint32_t drop = std::min<uint32_t>(g_upload.skip, uint32_t(length));
    g_upload.skip -= drop;
    const int rest = length - int(drop);
    if (rest > 0 && vx::write(g_upload.fd, data + drop, size_t(rest)) != rest) g_upload.aborted = true;
    if (rest <= 0) g_upload.ready = true;
    return length;
}

void resumeUpload(NetHandle* h) {
    if (!g_upload.suspended) return;
    g_upload.suspended = false;
    ewaNetUnFlowControl(h);
    ewsResume(g_upload.context);
}

// httpdld_set_fds: while a piece is with the device, the web server's select waits for it too.
int httpdldSetFds(NetHandle*, vx::fd_set*, vx::fd_set* writeSet) {
    if (g_upload.fd < 0 || g_upload.ready) return -1;
    vx::fdSet(g_upload.fd, writeSet);
    return g_upload.fd;
}

// httpdld_check_fds: an error of the device ends the upload; a device that took its piece gets
// the next one.
void httpdldCheckFds(NetHandle* h, vx::fd_set*, vx::fd_set* writeSet) {
    if (g_upload.fd < 0) return;
    const uint32_t status = dmGetUint32D(cKeyDLDErrorStatus, 0, 0);
    if (!g_upload.aborted && (status == kCorrupt || status == kError)) {
        vx::ioctl(g_upload.fd, kIoctlReset, 0);
        g_upload.aborted = true;
        resumeUpload(h);
        return;
    }
    if (!g_upload.ready && vx::fdIsSet(g_upload.fd, writeSet)) {
        g_upload.ready = true;
        resumeUpload(h);
    }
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

std::string localised(EwsContext c, int id) {
    const char* text = nlsGetStrPtr(id, ewaWebLangToStoreId(ewaGetLang(c)));
    return text ? text : "";
}

int numberAfter(const char* text, const char* label) {
    const char* at = std::strstr(text, label);
    return at ? std::atoi(at + std::strlen(label)) : 0;
}

// httpDldGetStatusMessage: the device's status in the request's language; while images are
// programmed the image's message with the share of pages done.
std::string statusMessage(EwsContext c, uint32_t status, const char* text) {
    switch (status) {
    case kCorrupt:
    case kError: return localised(c, kMsgFailed);
    case kDone: return localised(c, std::strstr(text, "Download cancelled") ? kMsgFailed : kMsgDone);
    case kCodesign: return localised(c, kMsgSignature);
    case kBios: return localised(c, kMsgBios);
    default: break;
    }
    if (!std::strstr(text, "left=")) return localised(c, kMsgProgress);
    const int id = std::strstr(text, "Short Stack")  ? kMsgShortStack
                   : std::strstr(text, "Code Image") ? kMsgCodeImage
                   : std::strstr(text, "NLS")        ? kMsgNls
                                                     : kMsgFirmware;
    const int left = numberAfter(text, "left="), block = numberAfter(text, "block=");
    const int share = left + block > 0 ? std::clamp(block * 100 / (left + block), 0, 100) : 0;
    char line[200];
    std::snprintf(line, sizeof line, "%s [%d%%]", localised(c, id).c_str(), share);
    return line;
}

// The page's texts hold a file name the client chose.
std::string html(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += ch;
        }
    }
    return out;
}

// The firmware form's submit, after the whole upload was written.
void renderResult(EwsContext c) {
    char text[200] = {};
    uint32_t status = kError;
    std::string message;
    if (g_upload.fd < 0) {
        char initiator[82] = {};
        dmGetString(cKeyDLDSourceText, initiator, sizeof initiator, 0);
        message = g_upload.busy ? localised(c, kMsgBusy) + " " + initiator : localised(c, kMsgFailed);
        std::snprintf(text, sizeof text, "%s", message.c_str());
    } else {
        vx::write(g_upload.fd, "", 0);   // the end of the file
        status = finalStatus();
        dmGetString(cKeyDLDErrorText, text, sizeof text, 0);
        message = statusMessage(c, status, text);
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
    ewaExtAppReset(c);
    setFirmwareDownloadActive(false);
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>Firmware upgrade</title></head>"
        "<body><h1>Firmware upgrade</h1><p id=\"status\">" + std::to_string(status) + "</p><p id=\"text\">" +
        html(text) + "</p><p id=\"message\">" + html(message) + "</p></body></html>\n";
    ewsContextWriteText(c, page.c_str());
}

const EwsDocument kDocuments[] = {
    {"/dld_param.htm", "text/html;charset=utf-8", "Master", renderResult, nullptr, 0, nullptr},
};
const EwsArchive kArchive{"download", kDocuments, sizeof kDocuments / sizeof kDocuments[0]};

}  // namespace

int installDownloadDocuments() { return ewsDocumentInstallArchive(&kArchive); }

// ewaFilePost for "/dld_param.htm": opens the device for the upload.
EwsFileHandle firmwarePost(EwsContext c, const EwsFileParams* params, int* fsHandle) {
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
    g_upload.context = c;
    if (NetHandle* h = static_cast<NetHandle*>(ewsContextNetHandle(c))) {
        h->secondary = fd;
        h->fdSet = httpdldSetFds;
        h->ready = httpdldCheckFds;
    }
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

// httpdld_enable, from the activation table: the upload takes the first piece it is given.
extern "C" int httpDownloadInit(void) {
    ewa::g_upload.ready = true;
    ewa::g_upload.aborted = false;
    return 0;
}
