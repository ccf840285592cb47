// The loopback HTTP client: a GET or POST to the printer's own web server and the wait for its
// answer (status line first, at most kHttpResponseBytes - 1 bytes kept).
#include "web/server/ewa_http_client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stack/select/select.h"
#include "stack/sockets/sockets.h"

namespace ewa {

namespace {

constexpr int kMaxStoreId = 78;
constexpr int kErrWouldBlock = 70, kErrTryAgain = 11;
constexpr int kSendWaitMs = 5000;

struct LangCode {
    int id;
    const char* code;
};
const LangCode kLangCodes[] = {{12, "zh-cn"}, {13, "zh-tw"}, {15, "cs"}, {16, "da"}, {18, "nl"},
                               {20, "en"},    {25, "fi"},    {27, "fr"}, {30, "de"}, {35, "hu"},
                               {38, "it"},    {45, "ko"},    {55, "no"}, {57, "pl"}, {58, "pt"},
                               {61, "ru"},    {69, "es"},    {71, "sv"}, {77, "tr"}};

bool waitReady(int fd, bool forWrite, int timeoutMs) {
    vx::fd_set set;
    vx::fdZero(&set);
    vx::fdSet(fd, &set);
    vx::timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return vx::select(fd + 1, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &t) > 0;
}

// Sends the whole text, waiting for room while the socket is non-blocking.
int sendAll(int fd, const char* text, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        const long n = vx::send(fd, text + sent, length - sent, 0);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && (errno == kErrWouldBlock || errno == kErrTryAgain) && waitReady(fd, true, kSendWaitMs))
            continue;
        return -1;
    }
    return 0;
}

int statusOf(const char* answer) {
    const char* v11 = std::strstr(answer, "HTTP/1.1");
    const char* v10 = std::strstr(answer, "HTTP/1.0");
    const char* at = v11 && (!v10 || v11 < v10) ? v11 : v10;
    if (!at) return -1;
    char* end = nullptr;
    const long status = std::strtol(at + 8, &end, 10);
    return end == at + 8 ? -1 : int(status);
}

}  // namespace

const char* httpLangCode(int storeId) {
    for (const LangCode& l : kLangCodes)
        if (l.id == storeId) return l.code;
    return "";
}

HttpClient* httpClientInit() { return new (std::nothrow) HttpClient; }

int httpClientSetLang(HttpClient* c, int storeId) {
    if (!c || storeId < 0 || storeId >= kMaxStoreId) return -1;
    c->lang = storeId;
    return 0;
}

int httpClientConn(HttpClient* c, const char* host, uint32_t remap) {
    if (!c) return -1;
    const bool v6 = (remap & kRemapIpv6) != 0;
    const uint16_t port = uint16_t(remap & 0xffffu);
    const int fd = vx::socket(v6 ? vx::AF_INET6 : vx::AF_INET, vx::SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int rc;
    if (v6) {
        vx::sockaddr_in6 a{};
        a.sin6_len = sizeof a;
        a.sin6_family = vx::AF_INET6;
        a.sin6_port = vx::htons(port);
        a.sin6_addr.s6_addr[15] = 1;   // ::1
        rc = vx::connect(fd, reinterpret_cast<vx::sockaddr*>(&a), sizeof a);
    } else {
        vx::sockaddr_in a{};
        a.sin_len = sizeof a;
        a.sin_family = vx::AF_INET;
        a.sin_port = vx::htons(port);
        a.sin_addr.s_addr = vx::inet_addr(host && !std::strchr(host, ':') ? host : "127.0.0.1");
        rc = vx::connect(fd, reinterpret_cast<vx::sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        vx::socketClose(fd);
        return -1;
    }
    c->socket = fd;
    c->blocking = 1;
    return fd;
}

int httpClientGet(HttpClient* c, const char* path) {
    if (!c || c->socket < 0 || !path) return -1;
    char request[1024];
    const int n = std::snprintf(request, sizeof request,
                                "GET %s HTTP/1.0\r\nAccept-Language: %s\r\nContent-Length: 0\r\nHost: 127.0.0.1\r\n\r\n",
                                path, httpLangCode(c->lang));
    if (n < 0 || size_t(n) >= sizeof request) return -1;
    return sendAll(c->socket, request, size_t(n));
}

int httpClientPost(HttpClient* c, const char* extraHeaders, const char* path, const char* body,
                   const char* host) {
    if (!c || c->socket < 0 || !path || !body) return -1;
    if (c->blocking) {
        vx::socketIoctl(c->socket, vx::FIONBIO, 1);
        c->blocking = 0;
    }
    char head[1024];
    // The body follows the header as it is: bytes past the announced length would start a
    // request of their own for the printer's server.
    const size_t length = std::strlen(body);
    const int n = std::snprintf(head, sizeof head,
                                "POST %s HTTP/1.1\r\n%sHOST: %s\r\nCONTENT-LENGTH: %zu\r\n"
                                "CONTENT-TYPE:text/xml; charset=UTF-8\r\nConnection: close\r\n\r\n",
                                path, extraHeaders ? extraHeaders : "", host ? host : "127.0.0.1", length);
    if (n < 0 || size_t(n) >= sizeof head) return -1;
    if (sendAll(c->socket, head, size_t(n)) != 0) return -1;
    return sendAll(c->socket, body, length);
}

int httpClientWaitForResponse(HttpClient* c, int timeoutMs, char* buffer) {
    if (!c || c->socket < 0 || !buffer) return -1;
    size_t got = 0;
    buffer[0] = 0;
    while (got < kHttpResponseBytes - 1) {
        if (!waitReady(c->socket, false, timeoutMs)) break;
        const long n = vx::recv(c->socket, buffer + got, kHttpResponseBytes - 1 - got, 0);
        if (n < 0 && (errno == kErrWouldBlock || errno == kErrTryAgain)) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    buffer[got] = 0;
    if (got == 0) return 0;
    return statusOf(buffer);
}

void httpClientDone(HttpClient* c) {
    if (!c) return;
    if (c->socket >= 0) vx::socketClose(c->socket);
    delete c;
}

}  // namespace ewa
