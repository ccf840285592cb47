// The web-server bridge of the SOAP endpoints. The web task runs every callback; an endpoint's
// answer is made in it when the request's body is complete.
#include "webservices/ws_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ezj/ezj.h"
#include "web/server/server.h"

namespace ws {

namespace {

enum Phase { kIdle, kReceiving, kAnswering };

struct Exchange {
    EwaFile file{};
    const BridgeEndpoint* endpoint = nullptr;
    int fsHandle = 0;
    Phase phase = kIdle;
    std::string body;
    bool oversized = false;
    std::string answer;
    size_t sent = 0;
    uint32_t claimed = 0;   // ticks
};

constexpr int kPlaces = 2;
constexpr uint32_t kStaleSeconds = 60;
Exchange g_exchanges[kPlaces];

void release(Exchange& x) {
    x.phase = kIdle;
    std::string().swap(x.body);
    std::string().swap(x.answer);
    x.oversized = false;
    x.sent = 0;
}

Exchange* exchangeOf(const EwaFile* file) {
    for (Exchange& x : g_exchanges)
        if (file == &x.file) return &x;
    return nullptr;
}

const char* claim(Exchange& x, EwsContext c, char* url) {
    if (!x.endpoint || std::strcmp(url, x.endpoint->url) != 0) return nullptr;
    if ((x.endpoint->tlsOnly && !ewsContextIsTls(c)) || (x.endpoint->open && !x.endpoint->open())) return nullptr;
    if (ewsContextMethod(c) != ewsRequestMethodPost) {
        ewsContextSendError(c, "405 Method Not Allowed");
        return url;
    }
    // An exchange whose connection went away without the web server closing its file is
    // given up after a while, so that the endpoint cannot stay busy for good.
    if (x.phase != kIdle && tickGet() - x.claimed < kStaleSeconds * uint32_t(sysClkRateGet())) {
        ewsContextSendError(c, "503 Service Unavailable");
        return url;
    }
    release(x);
    x.file = EwaFile{};
    std::snprintf(x.file.name, sizeof x.file.name, "%s", x.endpoint->url);
    std::snprintf(x.file.contentType, sizeof x.file.contentType, "%s", x.endpoint->contentType);
    x.file.mode = EWS_FILE_PUT;
    x.file.length = -1;
    x.phase = kReceiving;
    x.claimed = tickGet();
    ewsContextSetFile(c, &x.file, x.fsHandle);
    return url;
}

template <int N>
const char* hook(EwsContext c, char* url) {
    return claim(g_exchanges[N], c, url);
}

EwsFileHandle filePut(EwsContext, EwaFile* file) {
    Exchange* x = exchangeOf(file);
    return x && x->phase == kReceiving ? x : nullptr;
}

int fileWrite(EwsFileHandle handle, const uint8_t* data, int length) {
    auto* x = static_cast<Exchange*>(handle);
    if (!x || length < 0) return 0;
    if (x->oversized || x->body.size() + size_t(length) > x->endpoint->bodyLimit) {
        x->oversized = true;
        std::string().swap(x->body);
    } else {
        x->body.append(reinterpret_cast<const char*>(data), size_t(length));
    }
    return length;
}

void fileClose(EwsFileHandle handle, int status) {
    auto* x = static_cast<Exchange*>(handle);
    if (!x) return;
    if (x->phase != kReceiving || status != 0) {
        release(*x);
        return;
    }
    x->answer = x->endpoint->serve(x->body, x->oversized);
    std::string().swap(x->body);
    x->sent = 0;
    x->phase = kAnswering;
}

EwsFileHandle fileGet(EwsContext, EwaFile* file) {
    Exchange* x = exchangeOf(file);
    if (!x || x->phase == kIdle) return nullptr;
    // A POST without a body never wrote a piece: it is answered as an empty request.
    if (x->phase == kReceiving) {
        x->answer = x->endpoint->serve(x->body, x->oversized);
        x->phase = kAnswering;
    }
    file->mode = EWS_FILE_GET;
    file->length = int32_t(x->answer.size());
    std::snprintf(file->contentType, sizeof file->contentType, "%s", x->endpoint->contentType);
    return x;
}

int fileRead(EwsFileHandle handle, uint8_t* buffer, int length) {
    auto* x = static_cast<Exchange*>(handle);
    if (!x || length <= 0 || x->sent >= x->answer.size()) return 0;
    const size_t n = std::min(x->answer.size() - x->sent, size_t(length));
    std::memcpy(buffer, x->answer.data() + x->sent, n);
    x->sent += n;
    return int(n);
}

const EwsUrlHook kHooks[kPlaces] = {hook<0>, hook<1>};

}  // namespace

int bridgeOpen(const BridgeEndpoint* endpoint) {
    // The web task runs the hooks; the registration waits until it is between requests.
    ewaTaskLock();
    int result = -1;
    for (int i = 0; i < kPlaces && result < 0; ++i) {
        Exchange& x = g_exchanges[i];
        if (x.endpoint == endpoint && x.fsHandle) result = 0;
        if (x.endpoint) continue;
        x.endpoint = endpoint;
        x.fsHandle = ewaExtAppRegister(kHooks[i], fileGet, filePut, fileRead, fileWrite, fileClose);
        if (x.fsHandle) result = 0;
        else x.endpoint = nullptr;
    }
    ewaTaskUnlock();
    return result;
}

}  // namespace ws
