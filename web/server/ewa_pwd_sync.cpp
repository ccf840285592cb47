// The administrator password kept in step with the printer's own web server, both ways: the
// card posts its changes to "/zk/device/synchronize?update=xml" (postXmlPwd, verifyXmlPwd), and
// the printer posts its changes to the card's "/pwd_sync.htm" from the loopback address.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/xip2_keys.h"
#include "ipconfig/ipconfig.h"
#include "platform/os/os.h"
#include "platform/zktools/zktools.h"
#include "stack/sockets/sockets.h"
#include "web/server/ewa_http_client.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"

namespace ewa {

namespace {

constexpr size_t kPasswordBytes = 17;
constexpr size_t kBodyLimit = 256;
constexpr int kSyncWaitMs = 30000;
const char kSyncPath[] = "/zk/device/synchronize?update=xml";
const char kPwdSyncUrl[] = "/pwd_sync.htm";
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The upload's phases in EwaFile position[1]; the byte count in position[0], the read offset
// of the answer in position[2].
enum : uint32_t { kUploading = 1, kAnswerReady = 2 };

int g_fsHandle = 0;

void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

NetHandle* handleOf(EwsContext c) { return static_cast<NetHandle*>(ewsContextNetHandle(c)); }

bool remapOf80(uint32_t* value) { return dmGetUint32(UDR_SRC_EWS_PROXY_PORT, value, 0) >= 0; }

// The "responseinfo" of the printer's answer for the user's password.
class SyncAnswer : public zkTools::XMLEventDispatcher {
public:
    explicit SyncAnswer(const char* user) : user_(user) {}
    void startElement(const char* name, const char** attributes) override {
        if (std::strcmp(name, "responseinfo") != 0) return;
        const char *status = "", *what = "", *key = "";
        for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
            if (std::strcmp(attributes[i], "status") == 0) status = attributes[i + 1];
            else if (std::strcmp(attributes[i], "name") == 0) what = attributes[i + 1];
            else if (std::strcmp(attributes[i], "key") == 0) key = attributes[i + 1];
        }
        if (std::strcmp(what, "password") == 0 && std::strcmp(key, user_) == 0)
            success_ = std::strcmp(status, "SUCCESS") == 0;
    }
    bool success() const { return success_; }

private:
    const char* user_;
    bool success_ = false;
};

// The "password" element of a "synchronize" document from the printer.
class SyncRequest : public zkTools::XMLEventDispatcher {
public:
    void startElement(const char* name, const char** attributes) override {
        if (std::strcmp(name, "synchronize") == 0) ++inside_;
        if (std::strcmp(name, "password") != 0 || inside_ == 0) return;
        int seen = 0;
        for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
            char* field = std::strcmp(attributes[i], "user") == 0  ? user
                          : std::strcmp(attributes[i], "old") == 0 ? old
                          : std::strcmp(attributes[i], "new") == 0 ? fresh
                                                                   : nullptr;
            if (!field) continue;
            ++seen;
            std::snprintf(field, kFieldBytes, "%s", attributes[i + 1]);
            // A value longer than any password cannot match or be stored.
            if (std::strlen(attributes[i + 1]) >= kFieldBytes) tooLong = true;
        }
        if (seen < 3) clear();
    }
    void endElement(const char* name) override {
        if (std::strcmp(name, "synchronize") == 0 && inside_ > 0) --inside_;
    }
    void clear() {
        wipe(user, sizeof user);
        wipe(old, sizeof old);
        wipe(fresh, sizeof fresh);
        tooLong = false;
    }
    ~SyncRequest() override { clear(); }

    static constexpr size_t kFieldBytes = 256;
    char user[kFieldBytes] = {}, old[kFieldBytes] = {}, fresh[kFieldBytes] = {};
    bool tooLong = false;

private:
    int inside_ = 0;
};

void readPassword(char* out) {
    out[0] = 0;
    if (dmGetString(pellKeyTcpconfigPasswdAdmin, out, kPasswordBytes, 0) < 0) out[0] = 0;
    out[kPasswordBytes - 1] = 0;
}

bool samePassword(const char* given, const char* stored) {
    char a[kPasswordBytes] = {}, b[kPasswordBytes] = {};
    const size_t n = std::strlen(given);
    std::memcpy(a, given, n < kPasswordBytes - 1 ? n : kPasswordBytes - 1);
    std::memcpy(b, stored, strnlen(stored, kPasswordBytes - 1));
    const bool same = n < kPasswordBytes && CRYPTO_memcmp(a, b, kPasswordBytes) == 0;
    wipe(a, sizeof a);
    wipe(b, sizeof b);
    return same;
}

// The status of a password change the printer posted (the body in h->message).
const char* takePasswordChange(NetHandle* h, uint32_t bytes) {
    if (bytes == 0 || bytes > kBodyLimit) return "ERROR_ERROR";
    SyncRequest request;
    if (!request.parse(h->message, int(bytes), true)) return "ERROR_ERROR";
    char current[kPasswordBytes];
    readPassword(current);
    const bool match = !request.tooLong && samePassword(request.old, current);
    wipe(current, sizeof current);
    // The user name is not compared: the printer has one administrator.
    if (!match) return "ERROR_AUTH";
    if (tcpValidatePassword(request.fresh) != 1 ||
        dmSetString(pellKeyTcpconfigPasswdAdmin, request.fresh, 0) < 0)
        return "ERROR_INVALID_PWD";
    return "SUCCESS";
}

// Appends text with the five XML entities escaped; false when it does not fit.
bool appendEscaped(char* out, size_t size, size_t* at, const char* text) {
    zkTools::string escaped;
    zkTools::xmlEscape(escaped, text);
    const size_t n = size_t(escaped.length());
    const bool fits = *at + n < size;
    if (fits) {
        std::memcpy(out + *at, escaped.c_str(), n);
        *at += n;
        out[*at] = 0;
    }
    for (int i = 0; i < escaped.length(); ++i) escaped[i] = 0;
    return fits;
}

bool appendText(char* out, size_t size, size_t* at, const char* text) {
    const size_t n = std::strlen(text);
    if (*at + n >= size) return false;
    std::memcpy(out + *at, text, n + 1);
    *at += n;
    return true;
}

// The request document; the passwords are escaped so that any printable text stays one value.
bool passwordDocument(char* out, size_t size, const char* user, const char* old, const char* fresh) {
    size_t at = 0;
    out[0] = 0;
    return appendText(out, size, &at, kXmlHead) &&
           appendText(out, size, &at, "\r\n<synchronize>\r\n<password user=\"") &&
           appendEscaped(out, size, &at, user) && appendText(out, size, &at, "\" old=\"") &&
           appendEscaped(out, size, &at, old) && appendText(out, size, &at, "\" new=\"") &&
           appendEscaped(out, size, &at, fresh) &&
           appendText(out, size, &at, "\"/>\r\n</synchronize>\r\n");
}

}  // namespace

}  // namespace ewa

using namespace ewa;

extern "C" {

int postXmlPwd(const char* user, const char* oldPassword, const char* newPassword) {
    uint32_t remap = 0;
    if (!remapOf80(&remap)) {
        errnoSet(kXmlPwdNoService);
        return -1;
    }
    char body[1024];
    if (!passwordDocument(body, sizeof body, user ? user : "", oldPassword ? oldPassword : "",
                          newPassword ? newPassword : "")) {
        wipe(body, sizeof body);
        errnoSet(kXmlPwdFailed);
        return -1;
    }
    HttpClient* c = httpClientInit();
    int result = -1;
    if (c) {
        char* answer = new (std::nothrow) char[kHttpResponseBytes];
        httpClientSetLang(c, 0x14);
        if (answer && httpClientConn(c, "127.0.0.1", remap) >= 0 &&
            httpClientPost(c, "", kSyncPath, body, "127.0.0.1") == 0 &&
            httpClientWaitForResponse(c, kSyncWaitMs, answer) == 200) {
            const char* xml = std::strstr(answer, "<?xml");
            SyncAnswer parsed(user ? user : "");
            if (xml && parsed.parse(xml, int(std::strlen(xml)), true) && parsed.success()) result = 0;
        }
        delete[] answer;
        httpClientDone(c);
    }
    wipe(body, sizeof body);
    if (result != 0) errnoSet(kXmlPwdFailed);
    return result;
}

int verifyXmlPwd(void) {
    uint32_t remap = 0;
    if (!remapOf80(&remap)) {
        errnoSet(kXmlPwdNoService);
        return -1;
    }
    HttpClient* c = httpClientInit();
    char* answer = new (std::nothrow) char[kHttpResponseBytes];
    int status = -1;
    if (c && answer) {
        httpClientSetLang(c, 0x14);
        if (httpClientConn(c, "127.0.0.1", remap) >= 0 && httpClientGet(c, kSyncPath) == 0)
            status = httpClientWaitForResponse(c, kSyncWaitMs, answer);
    }
    delete[] answer;
    httpClientDone(c);
    if (status == 200) return 0;
    // A server that does not know the service says so; one that is absent, busy or silent
    // may offer it later (a silent one is no proof that it does).
    errnoSet(status == 404 ? kXmlPwdNoService : kXmlPwdFailed);
    return -1;
}

const char* xmlPwdHook(EwsContext c, char* url) {
    if (std::strcmp(url, kPwdSyncUrl) != 0) return nullptr;
    NetHandle* h = handleOf(c);
    if (!h || peerIpv4(h) != vx::htonl(0x7f000001u)) {
        ewsContextSendError(c, "404 Not Found");
        return url;
    }
    const int method = ewsContextMethod(c);
    if (method == ewsRequestMethodHead) return "/index.html";
    char type[64];
    ewsStringCopyOut(type, ewsCGIContentType(c), sizeof type);
    if (method != ewsRequestMethodPost || strncasecmp(type, "text/xml", 8) != 0 ||
        (type[8] != 0 && type[8] != ';' && type[8] != ' ')) {
        ewsContextSendError(c, "404 Not Found");
        return url;
    }
    if (!g_fsHandle) {
        ewsContextSendError(c, "500 Internal Error");
        return url;
    }
    h->file = EwaFile{};
    std::snprintf(h->file.name, sizeof h->file.name, "%s", kPwdSyncUrl);
    std::snprintf(h->file.contentType, sizeof h->file.contentType, "text/xml");
    h->file.mode = EWS_FILE_PUT;
    h->file.length = -1;
    ewsContextSetFile(c, &h->file, g_fsHandle);
    return url;
}

EwsFileHandle xmlPwdFilePut(EwsContext c, EwaFile* file) {
    NetHandle* h = handleOf(c);
    if (!h || file != &h->file) return nullptr;
    wipe(h->message, sizeof h->message);
    file->position[0] = 0;
    file->position[1] = kUploading;
    return h;
}

int xmlPwdFileWrite(EwsFileHandle handle, const uint8_t* data, int length) {
    auto* h = static_cast<NetHandle*>(handle);
    if (!h || length < 0) return 0;
    const uint32_t have = h->file.position[0];
    if (have < kBodyLimit) {
        const uint32_t take = uint32_t(length) < kBodyLimit - have ? uint32_t(length) : kBodyLimit - have;
        std::memcpy(h->message + have, data, take);
    }
    // The count runs on past the buffer, so that a longer body is known as such.
    h->file.position[0] = have + uint32_t(length);
    return length;
}

void xmlPwdFileClose(EwsFileHandle handle, int status) {
    auto* h = static_cast<NetHandle*>(handle);
    if (!h) return;
    if (h->file.position[1] != kUploading) {
        wipe(h->message, sizeof h->message);
        h->file.position[1] = 0;
        return;
    }
    const char* outcome = status == 0 ? takePasswordChange(h, h->file.position[0]) : "ERROR_ERROR";
    wipe(h->message, sizeof h->message);
    if (status != 0) {
        h->file.position[1] = 0;
        return;
    }
    std::snprintf(h->message, kBodyLimit,
                  "%s<response><responseinfo status=\"%s\" name=\"password\" key=\"admin\"/></response>",
                  kXmlHead, outcome);
    h->file.position[1] = kAnswerReady;
    h->file.position[2] = 0;
}

EwsFileHandle xmlPwdFileGet(EwsContext c, EwaFile* file) {
    NetHandle* h = handleOf(c);
    if (!h || file != &h->file || file->position[1] != kAnswerReady) return nullptr;
    file->mode = EWS_FILE_GET;
    file->length = int32_t(std::strlen(h->message));
    std::snprintf(file->contentType, sizeof file->contentType, "text/xml");
    return h;
}

int xmlPwdFileRead(EwsFileHandle handle, uint8_t* buffer, int length) {
    auto* h = static_cast<NetHandle*>(handle);
    if (!h || length <= 0) return 0;
    const size_t total = std::strlen(h->message);
    const size_t at = h->file.position[2];
    if (at >= total) return 0;
    const size_t n = total - at < size_t(length) ? total - at : size_t(length);
    std::memcpy(buffer, h->message + at, n);
    h->file.position[2] = uint32_t(at + n);
    return int(n);
}

}  // extern "C"

namespace ewa {

int pwdSyncRegister() {
    if (!g_fsHandle)
        g_fsHandle = ewaExtAppRegister(xmlPwdHook, xmlPwdFileGet, xmlPwdFilePut, xmlPwdFileRead,
                                       xmlPwdFileWrite, xmlPwdFileClose);
    return g_fsHandle ? 0 : -1;
}

}  // namespace ewa
