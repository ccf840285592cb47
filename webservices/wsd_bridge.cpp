// The web server's side of WS-Discovery: Probes posted to the discovery URL of the web
// server are answered in the HTTP response. One request is served at a time; the body is
// collected up to the limit of a SOAP message, handed to the service when it is complete, and
// the service's answer is the response.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "web/server/server.h"
#include "webservices/webservices.h"
#include "webservices/wsd_service.h"

namespace wsd {

namespace {

const char kUrl[] = "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery";
const char kContentType[] = "application/soap+xml";
constexpr size_t kBodyLimit = 65536;

enum Phase { kIdle, kReceiving, kAnswering };

struct Exchange {
    EwaFile file{};
    Phase phase = kIdle;
    std::string body;
    bool oversized = false;
    std::string answer;
    size_t sent = 0;
};

Exchange g_exchange;
int g_fsHandle = 0;

void release(Exchange& x) {
    x.phase = kIdle;
    x.body.clear();
    x.body.shrink_to_fit();
    x.answer.clear();
    x.answer.shrink_to_fit();
    x.oversized = false;
    x.sent = 0;
}

const char* hook(EwsContext c, char* url) {
    if (std::strcmp(url, kUrl) != 0) return nullptr;
    if (ewsContextMethod(c) != ewsRequestMethodPost) {
        ewsContextSendError(c, "405 Method Not Allowed");
        return url;
    }
    if (g_exchange.phase != kIdle) {
        ewsContextSendError(c, "503 Service Unavailable");
        return url;
    }
    if (!g_fsHandle) {
        ewsContextSendError(c, "500 Internal Error");
        return url;
    }
    release(g_exchange);
    g_exchange.file = EwaFile{};
    std::snprintf(g_exchange.file.name, sizeof g_exchange.file.name, "%s", kUrl);
    std::snprintf(g_exchange.file.contentType, sizeof g_exchange.file.contentType, "%s", kContentType);
    g_exchange.file.mode = EWS_FILE_PUT;
    g_exchange.file.length = -1;
    g_exchange.phase = kReceiving;
    ewsContextSetFile(c, &g_exchange.file, g_fsHandle);
    return url;
}

EwsFileHandle filePut(EwsContext, EwaFile* file) {
    return file == &g_exchange.file && g_exchange.phase == kReceiving ? &g_exchange : nullptr;
}

int fileWrite(EwsFileHandle handle, const uint8_t* data, int length) {
    auto* x = static_cast<Exchange*>(handle);
    if (!x || length < 0) return 0;
    // A body past the limit is counted as such and not kept.
    if (x->body.size() + size_t(length) > kBodyLimit) x->oversized = true;
    else x->body.append(reinterpret_cast<const char*>(data), size_t(length));
    return length;
}

void fileClose(EwsFileHandle handle, int status) {
    auto* x = static_cast<Exchange*>(handle);
    if (!x) return;
    if (x->phase != kReceiving || status != 0) {
        release(*x);
        return;
    }
    HttpAnswer a = x->oversized ? serveHttp(nullptr, kBodyLimit + 1) : serveHttp(x->body.data(), x->body.size());
    x->answer = std::move(a.body);
    x->sent = 0;
    x->phase = kAnswering;
}

EwsFileHandle fileGet(EwsContext, EwaFile* file) {
    if (file != &g_exchange.file || g_exchange.phase != kAnswering) return nullptr;
    file->mode = EWS_FILE_GET;
    file->length = int32_t(g_exchange.answer.size());
    std::snprintf(file->contentType, sizeof file->contentType, "%s", kContentType);
    return &g_exchange;
}

int fileRead(EwsFileHandle handle, uint8_t* buffer, int length) {
    auto* x = static_cast<Exchange*>(handle);
    if (!x || length <= 0 || x->sent >= x->answer.size()) return 0;
    const size_t n = std::min(x->answer.size() - x->sent, size_t(length));
    std::memcpy(buffer, x->answer.data() + x->sent, n);
    x->sent += n;
    return int(n);
}

}  // namespace

int bridgeOpen() {
    // The web task runs the hooks; the registration waits until it is between requests.
    ewaTaskLock();
    if (!g_fsHandle) g_fsHandle = ewaExtAppRegister(hook, fileGet, filePut, fileRead, fileWrite, fileClose);
    const int handle = g_fsHandle;
    ewaTaskUnlock();
    return handle ? 0 : -1;
}

}  // namespace wsd
