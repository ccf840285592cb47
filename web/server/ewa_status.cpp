// The built-in documents: a small status page that answers before the page archives exist,
// and the notices the URL hook serves (access refused, HTTPS off).
#include <cstdio>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/ipconfig_keys.h"
#include "stack/sockets/sockets.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"

namespace ewa {

namespace {

void escaped(EwsContext c, const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    ewsContextWrite(c, out.data(), out.size());
}

void row(EwsContext c, const char* name, const char* value) {
    ewsContextWriteText(c, "<tr><th>");
    ewsContextWriteText(c, name);
    ewsContextWriteText(c, "</th><td>");
    escaped(c, value);
    ewsContextWriteText(c, "</td></tr>\n");
}

void renderStatus(EwsContext c) {
    if (const char* cookie = getLangCookie(c)) {
        char line[64];
        std::snprintf(line, sizeof line, "Set-Cookie: Lang=%s; Path=/", cookie);
        ewsContextAddHeader(c, line);
    }
    char host[33] = {};
    if (dmGetString(pellKeyTcpConfigSysName, host, sizeof host, 0) < 0) host[0] = 0;
    uint32_t address = 0;
    char ipv4[vx::INET_ADDR_LEN] = "0.0.0.0";
    if (dmGetIpAddr(pellKeyTcpConfigIP, &address, 0) >= 0) {
        vx::in_addr a{address};
        vx::inet_ntoa_b(a, ipv4);
    }
    const int lang = ewaGetLang(c);
    char selector[8];
    std::snprintf(selector, sizeof selector, "%d", ewaMapNLSLangID_To_EWLangID(lang));
    ewsContextWriteText(c,
                        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>Print server status</title>"
                        "</head>\n<body><h1>Print server status</h1>\n<table>\n");
    row(c, "Host name", host);
    row(c, "IPv4 address", ipv4);
    row(c, "Language", ewaWebLangName(lang));
    row(c, "Language selector", selector);
    row(c, "Administrator password", ewsAuthRealmIsEnabled("Master") ? "set" : "not set");
    ewsContextWriteText(c, "</table>\n<p><a href=\"/authredirect.html\">Sign in</a></p>\n</body></html>\n");
}

const char kAuthFailed[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>Access refused</title></head>"
    "<body><h1>Access refused</h1><p>This client is not on the host access list.</p></body></html>\n";
const char kHttpsDisabled[] =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>HTTPS is off</title></head>"
    "<body><h1>HTTPS is off</h1><p>The web server is reached over HTTP.</p></body></html>\n";

const char kHtml[] = "text/html;charset=utf-8";

const EwsDocument kDocuments[] = {
    {"/index.html", kHtml, nullptr, renderStatus, nullptr, 0},
    {"/authredirect.html", kHtml, "Master", renderStatus, nullptr, 0},
    {"/AuthFailed.htm", kHtml, nullptr, nullptr, kAuthFailed, sizeof kAuthFailed - 1},
    {"/HttpsDisabled.htm", kHtml, nullptr, nullptr, kHttpsDisabled, sizeof kHttpsDisabled - 1},
};
const EwsArchive kArchive{"status", kDocuments, sizeof kDocuments / sizeof kDocuments[0]};

}  // namespace

int installStatusDocuments() { return ewsDocumentInstallArchive(&kArchive); }

}  // namespace ewa
