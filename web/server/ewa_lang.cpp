// The language of a request: the "Lang" query parameter, the "Lang" cookie, then the
// Accept-Language header with its q-values; English when the web UI holds English only.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/nls/nls.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"

namespace ewa {

namespace {

constexpr int kEnglish = 0;
constexpr int kNoSelector = -1;
constexpr int kWebIds = 27;
constexpr int kSelectors = 19;
constexpr int kQualityOne = 10000;
constexpr size_t kAcceptBytes = 101;
constexpr size_t kQueryBytes = 512;
constexpr int kMsgLangLabel = 0xBFA;

struct Language {
    const char* name;
    int selector;    // kNoSelector: none
    int storeId;
    const char* helpFolder;   // null: none
};

// By web id.
const Language kLanguages[kWebIds] = {
    {"English", 0, 0x14, "engl"},      {"French", 1, 0x1B, "fren"},     {"German", 3, 0x1E, "germ"},
    {"Spanish", 4, 0x45, "span"},      {"Italian", 2, 0x26, "ital"},    {"Swedish", 12, 0x47, "swed"},
    {"Danish", 5, 0x10, "dani"},       {"Norwegian", 9, 0x37, "norw"},  {"Dutch", 7, 0x12, "dutc"},
    {"Finnish", 8, 0x19, "finn"},      {"English", kNoSelector, 0x14, "engl"},
    {"Portuguese", 14, 0x3A, "port"},  {"Turkish", 13, 0x4D, "turk"},   {"Polish", 10, 0x39, "poli"},
    {"Japanese", kNoSelector, 0x27, "japa"},
    {"Traditional Chinese", 16, 0x0D, "tchi"}, {"Simplified Chinese", 17, 0x0C, "schi"},
    {"Russian", 11, 0x3D, "russ"},     {"Czech", 15, 0x0F, "czec"},     {"Hungarian", 18, 0x23, "hung"},
    {"Korean", 6, 0x2D, "kore"},       {"English", kNoSelector, 0x4C, nullptr},
    {"English", kNoSelector, 0x14, "engl"}, {"English", kNoSelector, 0x14, "engl"},
    {"English", kNoSelector, 0x14, "engl"}, {"English", kNoSelector, 0x14, "engl"},
    {"English", kNoSelector, 0x1F, nullptr},
};

struct LangCode {
    const char* code;
    int webId;
};

// ISO631_LANGCODES, in the order ties are decided.
const LangCode kCodes[] = {
    {"en", 0},     {"eng", 0},    {"fr", 1},     {"fra", 1},    {"fre", 1},    {"fro", 1},    {"frm", 1},
    {"it", 4},     {"ita", 4},    {"de", 2},     {"ge", 2},     {"ger", 2},    {"deu", 2},    {"gmh", 2},
    {"goh", 2},    {"es", 3},     {"esl", 3},    {"spa", 3},    {"da", 6},     {"ko", 20},    {"kor", 20},
    {"nl", 8},     {"fi", 9},     {"no", 7},     {"pl", 13},    {"ru", 17},    {"sv", 5},     {"tr", 12},
    {"pt", 11},    {"cs", 18},    {"cs", 18},    {"zh-tw", 15}, {"chi", 16},   {"zho", 16},   {"zh-cn", 16},
    {"zh-hk", 16}, {"zh-sg", 16}, {"zh-mu", 16}, {"zh", 16},    {"hu", 19},
};
constexpr int kCodeCount = int(sizeof kCodes / sizeof kCodes[0]);
static_assert(kCodeCount == 40, "the Accept-Language code table has 40 entries");

struct LangsAvailable {
    int quality;
    bool available;
    size_t position;
};

// The quality of the list element that begins at `at` and ends at the next ','.
int qualityAt(const char* header, size_t at) {
    const char* end = std::strchr(header + at, ',');
    const size_t length = end ? size_t(end - (header + at)) : std::strlen(header + at);
    const char* q = nullptr;
    for (size_t i = at; i + 3 <= at + length; ++i)
        if (std::strncmp(header + i, ";q=", 3) == 0) {
            q = header + i + 3;
            break;
        }
    if (!q) return kQualityOne;
    int whole = 0, fraction = 0, scale = 1000;
    while (std::isdigit(static_cast<unsigned char>(*q))) whole = whole * 10 + (*q++ - '0');
    if (*q == '.') {
        ++q;
        for (int digits = 0; digits < 4 && std::isdigit(static_cast<unsigned char>(*q)); ++digits, ++q) {
            fraction += (*q - '0') * scale;
            scale /= 10;
        }
    }
    const int quality = whole * kQualityOne + fraction;
    return quality > kQualityOne ? kQualityOne : quality;
}

// The decimal selector number after `name` and its '=' in the text; -1 when none.
int numberAfter(const char* text, const char* name) {
    const char* at = std::strstr(text, name);
    if (!at) return -1;
    at += std::strlen(name);
    const char* eq = std::strchr(at, '=');
    if (!eq) return -1;
    return ewaMapStrToLangID(eq + 1);
}

char g_cookie[8];
char g_help[31];

}  // namespace

}  // namespace ewa

using namespace ewa;

extern "C" {

int ewaGetDefaultLang(void) { return kEnglish; }

int ewaMapStrToLangID(const char* text) {
    if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return -1;
    const long n = std::strtol(text, nullptr, 10);
    if (n < 0 || n >= kSelectors) return -1;
    for (int id = 0; id < kWebIds; ++id)
        if (kLanguages[id].selector == int(n)) return id;
    return -1;
}

int ewaMapNLSLangID_To_EWLangID(int webId) {
    if (webId < 0 || webId >= kWebIds || kLanguages[webId].selector == kNoSelector) return 0;
    return kLanguages[webId].selector;
}

int ewaWebLangToStoreId(int webId) {
    return webId >= 0 && webId < kWebIds ? kLanguages[webId].storeId : kLanguages[kEnglish].storeId;
}

const char* ewaWebLangName(int webId) {
    return webId >= 0 && webId < kWebIds ? kLanguages[webId].name : kLanguages[kEnglish].name;
}

int isEWSLocal(void) {
    uint32_t v = 0;
    if (dmGetUint32(cKeyPkgNlsWebEnglishOnly, &v, 0) < 0) return 1;
    return v != 1;
}

int ewaGetLangQueryString(EwsContext c) {
    char query[kQueryBytes + 1];
    ewsStringCopyOut(query, ewsCGIQueryString(c), sizeof query);
    return numberAfter(query, "Lang");
}

int ewaGetLangCookieValue(EwsContext c) {
    const char* v = ewsContextCookieValue(c, "Lang");
    return v ? ewaMapStrToLangID(v) : -1;
}

int ewaGetLangAcceptLangHdr(EwsContext c) {
    const char* raw = ewsContextHeader(c, "accept-language");
    if (!raw) return -1;
    char header[kAcceptBytes + 1];
    ewsStringCopyOut(header, raw, sizeof header);
    for (char& ch : header) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    LangsAvailable langs[kCodeCount] = {};
    int earliest = -1;
    for (int i = 0; i < kCodeCount; ++i) {
        const char* at = std::strstr(header, kCodes[i].code);
        if (!at) continue;
        langs[i].position = size_t(at - header);
        langs[i].quality = qualityAt(header, langs[i].position);
        langs[i].available = langs[i].quality > 0;
        if (langs[i].available && langs[i].quality == kQualityOne &&
            (earliest < 0 || langs[i].position < langs[earliest].position))
            earliest = i;
    }
    for (int i = 0; i < kCodeCount; ++i)
        if (langs[i].available && langs[i].quality == kQualityOne && i != earliest) langs[i].quality = kQualityOne - 1;
    int best = -1;
    for (int i = 0; i < kCodeCount; ++i)
        if (langs[i].available && (best < 0 || langs[i].quality > langs[best].quality)) best = i;
    return best < 0 ? -1 : kCodes[best].webId;
}

int ewaGetLang(EwsContext c) {
    if (!isEWSLocal()) return kEnglish;
    int id = ewaGetLangQueryString(c);
    if (id >= 0) return id;
    id = ewaGetLangCookieValue(c);
    if (id >= 0) return id;
    id = ewaGetLangAcceptLangHdr(c);
    return id >= 0 ? id : kEnglish;
}

int ewaGetEWLangID(EwsContext c) { return ewaMapNLSLangID_To_EWLangID(ewaGetLang(c)); }

// Without the toolbox's control of the web UI, the cookie changes only with the parameter.
const char* getLangCookie(EwsContext c) {
    const int id = ewaGetLangQueryString(c);
    if (id < 0) return nullptr;
    std::snprintf(g_cookie, sizeof g_cookie, "%d", ewaMapNLSLangID_To_EWLangID(id));
    return g_cookie;
}

const char* ewaWebLangFolder(int webId) {
    return webId >= 0 && webId < kWebIds ? kLanguages[webId].helpFolder : nullptr;
}

const char* getEwsHelpLinkHtml(EwsContext c) {
    const int id = ewaGetLang(c);
    const char* folder = id >= 0 && id < kWebIds ? kLanguages[id].helpFolder : nullptr;
    if (!folder) return "";
    std::snprintf(g_help, sizeof g_help, "/help/%s/ewshelp.htm", folder);
    return g_help;
}

const char* getLangSelectHtml(EwsContext c) {
    static char html[4096];
    const int current = ewaGetEWLangID(c);
    const char* label = nlsGetStrPtr(kMsgLangLabel, ewaWebLangToStoreId(ewaGetLang(c)));
    int n = std::snprintf(html, sizeof html,
                          "<tr><td nowrap=\"nowrap\"><label for=\"Lang\" accesskey=\"1\">%s"
                          "&nbsp;&nbsp;&nbsp;&nbsp;</label><select name=\"Lang\" size=\"1\" id=\"Lang\">",
                          label ? label : "Language");
    for (int sel = 0; sel < kSelectors && n > 0 && size_t(n) < sizeof html; ++sel) {
        const int id = ewaMapStrToLangID(std::to_string(sel).c_str());
        const char* own = sel == 0 ? nullptr : nlsGetStrPtr(NLS_ID_LANG_NAME, ewaWebLangToStoreId(id));
        n += std::snprintf(html + n, sizeof html - size_t(n), "<option value=\"%d\"%s>%s</option>", sel,
                           sel == current ? " selected=\"selected\"" : "",
                           own && *own ? own : ewaWebLangName(id));
    }
    if (n > 0 && size_t(n) < sizeof html) std::snprintf(html + n, sizeof html - size_t(n), "</select></td></tr>");
    return html;
}

}  // extern "C"
