// URL and SMTP server texts: split into scheme, host, port and path, and checked.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ipconfig/ipconfig.h"

namespace {

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Copies [begin, end) into out (when given), cut to its size.
void put(const char* begin, const char* end, char* out, uint32_t size) {
    if (!out || size == 0) return;
    size_t n = size_t(end - begin);
    if (n >= size) n = size - 1;
    std::memcpy(out, begin, n);
    out[n] = 0;
}

struct UrlParts {
    char scheme[32], host[256], port[8], path[256];
};

void split(const char* url, UrlParts* p) {
    tcpMgrUrlParse(url, p->scheme, sizeof p->scheme, p->host, sizeof p->host, p->port, sizeof p->port,
                   p->path, sizeof p->path);
}

}  // namespace

extern "C" {

int tcpMgrUrlParse(const char* url, char* scheme, uint32_t schemeSize, char* host, uint32_t hostSize,
                   char* port, uint32_t portSize, char* path, uint32_t pathSize) {
    put("", "", scheme, schemeSize);
    put("", "", host, hostSize);
    put("", "", port, portSize);
    put("", "", path, pathSize);
    if (!url) return -1;
    const char* p = url;
    const char* run = p;
    while (nameChar(*run)) ++run;
    if (run > p && std::strncmp(run, "://", 3) == 0) {
        put(p, run, scheme, schemeSize);
        p = run + 3;
    }
    const char* hostEnd = p;
    while (nameChar(*hostEnd)) ++hostEnd;
    put(p, hostEnd, host, hostSize);
    p = hostEnd;
    if (*p == ':' && std::isdigit(static_cast<unsigned char>(p[1]))) {
        const char* digits = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        put(digits, p, port, portSize);
    }
    put(p, p + std::strlen(p), path, pathSize);
    return 0;
}

int urlParse(const char* url, char* scheme, uint32_t schemeSize, char* host, uint32_t hostSize, char* port,
             uint32_t portSize, char* path, uint32_t pathSize) {
    return tcpMgrUrlParse(url, scheme, schemeSize, host, hostSize, port, portSize, path, pathSize);
}

int tcpMgrValidateUrl(const char* url) {
    UrlParts p;
    split(url, &p);
    if (!p.host[0]) return 0;
    uint32_t address = 0;
    if (zkUtilTcpValidateIP(p.host, &address)) {
        if (address != 0 && !tcpMgrValidateIP2(address, 0, 0)) return 0;
    } else if (!tcpMgrValidateDomainName(p.host)) {
        return 0;
    }
    if (p.port[0]) {
        char* end = nullptr;
        const long n = std::strtol(p.port, &end, 10);
        if (*end || n < 1 || n > 65535) return 0;
    }
    return 1;
}

int urlValidate(const char* url) { return tcpMgrValidateUrl(url); }

int tcpMgrValidateSmtpServerId(const char* server) {
    if (!server || !*server) return 1;
    UrlParts p;
    split(server, &p);
    if (p.scheme[0] && strcasecmp(p.scheme, "smtp") != 0) return 0;
    if (p.path[0]) return 0;
    return tcpMgrValidateUrl(server);
}

int smtpServerIdValidate(const char* server) { return tcpMgrValidateSmtpServerId(server); }

}  // extern "C"
