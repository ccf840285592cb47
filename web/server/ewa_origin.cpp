// Whether a request comes from the card's own pages: a browser names the page that sent a
// request in its Origin and Referer headers, and a page of another site must not change the
// card through the browser of a logged-in administrator.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "web/server/ewa_internal.h"

namespace ewa {

namespace {

// The host part of "HOST[:PORT]" (a bracketed IPv6 literal keeps its brackets), lower case.
std::string hostOf(const char* authority, size_t n) {
    size_t end = n;
    if (n && authority[0] == '[') {
        const void* close = std::memchr(authority, ']', n);
        end = close ? size_t(static_cast<const char*>(close) - authority) + 1 : n;
    } else if (const void* colon = std::memchr(authority, ':', n)) {
        end = size_t(static_cast<const char*>(colon) - authority);
    }
    std::string host(authority, end);
    for (char& ch : host) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return host;
}

// The host an Origin or Referer value names ("http://HOST[:PORT][/...]"); empty when it
// names none ("null", a relative or unusable value).
std::string siteOf(const char* value) {
    const char* scheme = std::strstr(value, "://");
    if (!scheme) return "";
    const char* authority = scheme + 3;
    size_t n = std::strcspn(authority, "/?#");
    // User information before an "@" is not the host.
    if (const void* at = std::memchr(authority, '@', n)) {
        const char* after = static_cast<const char*>(at) + 1;
        n -= size_t(after - authority);
        authority = after;
    }
    return hostOf(authority, n);
}

bool namesThisSite(const char* value, const std::string& host) {
    if (!value) return true;
    const std::string site = siteOf(value);
    return !site.empty() && site == host;
}

}  // namespace

bool changesCard(EwsContext c) {
    const int method = ewsContextMethod(c);
    return method != ewsRequestMethodGet && method != ewsRequestMethodHead &&
           method != ewsRequestMethodOptions && method != ewsRequestMethodPropfind;
}

bool fromOwnSite(EwsContext c) {
    const char* origin = ewsContextHeader(c, "origin");
    const char* referer = ewsContextHeader(c, "referer");
    if (!origin && !referer) return true;   // not sent by a browser's page: a script, curl
    const char* hostHeader = ewsContextHost(c);
    if (!hostHeader) return false;
    const std::string host = hostOf(hostHeader, std::strlen(hostHeader));
    return !host.empty() && namesThisSite(origin, host) && namesThisSite(referer, host);
}

}  // namespace ewa
