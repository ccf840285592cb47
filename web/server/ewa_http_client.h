// The small HTTP client of the web server application layer: one request to the printer's own
// web server over loopback, and its answer. Private to web/server and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ewa {

constexpr size_t kHttpResponseBytes = 2096;
// The remap value: the loopback port in the low 16 bits; this bit chooses ::1 over 127.0.0.1.
constexpr uint32_t kRemapIpv6 = 0x10000000u;

struct HttpClient {
    int socket = -1;
    int lang = 0x14;     // language-store id of the Accept-Language header (English)
    int blocking = 1;    // 1 until the socket is made non-blocking
};

// The Accept-Language code of a language-store id ("" for the ids without one).
const char* httpLangCode(int storeId);
HttpClient* httpClientInit();
// 0, or -1 for ids of 78 and above.
int httpClientSetLang(HttpClient* c, int storeId);
// Connects to host ("127.0.0.1" or "::1" chosen by the remap value) at the remap value's port:
// the socket, or -1.
int httpClientConn(HttpClient* c, const char* host, uint32_t remap);
// 0 when the whole request was sent, -1 otherwise.
int httpClientGet(HttpClient* c, const char* path);
// The SOAP requests give their "SOAPAction: ..." line (with CRLF) as extra header text.
int httpClientPost(HttpClient* c, const char* extraHeaders, const char* path, const char* body,
                   const char* host);
// Receives the answer into buffer (kHttpResponseBytes, kept terminated) until the peer closes,
// the buffer is full or timeoutMs pass without data: the HTTP status, 0 on a time-out before
// any data, -1 when no status line was found.
int httpClientWaitForResponse(HttpClient* c, int timeoutMs, char* buffer);
void httpClientDone(HttpClient* c);

}  // namespace ewa
