// The configuration page's module entries and line interface: the forms are built once at
// activation and read by every consumer afterwards.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfgpage/cfgpage.h"
#include "cfgpage/page_format.h"
#include "cfgpage/prui_text.h"
#include "config/dm/dm.h"
#include "config/keys/cfgpage_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/nls/nls.h"
#include "printerlink/printerlink.h"

using cfgpage::PageFormat;
using cfgpage::PageFormatEnhanced;
using cfgpage::PageFormatStandard;

namespace {

constexpr uint32_t kInitializing = 0x4E;
constexpr uint32_t kProtocolPageTitle = 0x11B;
constexpr uint32_t kSecurityHeader = 0x115, kSecurityHeaderAscii = 299;
// Additional security-page parts beyond the three pages of the report.
constexpr unsigned cSecurityPageSAPgCount = 0;
// The printer's page languages: ASCII text only.
constexpr uint32_t kAsciiOnly = 2;
constexpr int kCurrentLanguage = -2;

// Published once built; never changed or freed while the module runs.
std::atomic<PageFormat*> pStandardForm{nullptr};
std::atomic<PageFormat*> pEnhancedForm{nullptr};
std::atomic<PageFormat*> pEnhancedForm1{nullptr};
std::atomic<PageFormat*> pEnhancedForm2{nullptr};
// The security report's forms.
std::atomic<PageFormat*> pStandardSecForm{nullptr};
std::atomic<PageFormat*> pEnhancedSecForm{nullptr};
std::atomic<PageFormat*> pEnhancedSecForm1{nullptr};
std::atomic<PageFormat*> pStandardSecForm1{nullptr};
std::atomic<PageFormat*> pStandardSecForm2{nullptr};
std::atomic<PageFormat*> pStandardSecForm3{nullptr};
std::atomic<PageFormat*> pStandardSecForm5{nullptr};
std::atomic<uint32_t> gLineCount{1};

int initializingLine(unsigned line, char* buf, uint32_t* flags, int language) {
    if (line > 1) return -1;
    if (flags) *flags = line == 0 ? 1 : 0;
    return pruiNlsGetString(kInitializing, buf, language);
}

// Replaces the first placeholder gap by min(gap, 18) spaces.
int closeGap(char* buf, unsigned gap) {
    std::string s = buf;
    size_t at = s.find(cfgpage::kGapPlaceholder);
    if (at != std::string::npos)
        s.replace(at, cfgpage::kGapPlaceholderLength,
                  std::string(gap < unsigned(cfgpage::kGapPlaceholderLength) ? gap : cfgpage::kGapPlaceholderLength, ' '));
    memcpy(buf, s.c_str(), s.size() + 1);
    return int(s.size());
}

// The security report's header: "page N of the report's pages".
int securityHeader(unsigned page, char* buf, uint32_t* flags, int language) {
    if (flags) *flags = 1;
    if (checkSupportedPdls()) return pruiNlsGetString(kSecurityHeaderAscii, buf, language);
    const std::string number = std::to_string(page), count = std::to_string(cSecurityPageSAPgCount + 3);
    return pruiNlsGetString2(kSecurityHeader, buf, language, number.c_str(), count.c_str());
}

bool securityKind(uint8_t kind, int* page) {
    switch (kind) {
        case 3: case 5: case 12: *page = 1; return true;
        case 4: case 6: case 7: *page = 2; return true;
        case 9: *page = 3; return true;
        default: return false;
    }
}

bool securityFormsBuilt() {
    return pEnhancedSecForm.load() && pStandardSecForm.load() && pStandardSecForm2.load() &&
           pStandardSecForm1.load() && pEnhancedSecForm1.load() && pStandardSecForm3.load() &&
           pStandardSecForm5.load();
}

// A line of a security page: the form that holds it and its line there.
int securityLine(int page, unsigned line, char* buf, uint32_t* flags, int language) {
    if (line == 0) return securityHeader(unsigned(page), buf, flags, language);
    PageFormat* form = nullptr;
    unsigned at = line;
    if (page == 1 && checkSupportedPdls()) {
        if (line <= 54) form = pStandardSecForm1.load();
        else form = pStandardSecForm.load(), at = line - 54;
    } else if (page == 1) {
        if (line <= 30) form = pEnhancedSecForm.load();
        else form = pStandardSecForm.load(), at = line - 30;
    } else if (page == 2) {
        if (line <= 19) form = pEnhancedSecForm1.load();
        else if (line <= 24) form = pStandardSecForm2.load(), at = line - 19;
        else form = pStandardSecForm3.load(), at = line - 24;
    } else {
        form = pStandardSecForm5.load();
    }
    // The parts of a page keep their places: a part shorter than its place prints blank lines.
    if (at == 0) return 0;
    int n = form->getText(at, buf, flags, language);
    return n < 0 ? 0 : n;
}

// Breaks of a part of a security page: within the part's own form, then at the part's end.
int partBreak(PageFormat* form, unsigned line, unsigned end, unsigned* next) {
    if (form->findPageBreak(line, next) < 0 || *next > end) *next = end;
    return 0;
}

int securityBreak(int page, unsigned line, unsigned* next) {
    *next = line;
    if (page == 1) {
        if (line == 0) cfgpage::SecurityPageInit8021XErrorLog();
        const bool ascii = checkSupportedPdls();
        const unsigned split = ascii ? 55 : 31;
        if (line < split) return partBreak(ascii ? pStandardSecForm1.load() : pEnhancedSecForm.load(), line, split, next);
        if (line == split) return *next = split + 1, 0;
        if (line == split + 1) return *next = split + 25, 0;
        return -1;
    }
    if (page == 2) {
        if (line < 19) return partBreak(pEnhancedSecForm1.load(), line, 19, next);
        if (line == 19) return *next = 20, 0;
        if (line == 20) return *next = 44, 0;
        return -1;
    }
    if (line == 0) cfgpage::SecurityPageInitIPsecRulesTable();
    if (line < 55) return partBreak(pStandardSecForm5.load(), line, 55, next);
    if (line == 55) return *next = 56, 0;
    if (line == 56) return *next = 80, 0;
    return -1;
}

PageFormat* formOfKind(uint8_t kind) {
    return kind == 1 ? pEnhancedForm1.load() : kind == 2 ? pEnhancedForm2.load() : pEnhancedForm.load();
}

// The printer's current language for the protocol page.
int printerLanguage() {
    uint32_t code = 0;
    if (dmGetUint32(printerlink::key::kLanguage, &code, 0) < 0) code = 0;
    int language = nls_arch_brantle_ConvertBrantleLanguageId(int(code));
    return language == 61 ? 20 : language;
}

}  // namespace

extern "C" {

int checkSupportedPdls(void) {
    uint32_t port = dmGetUint32D(cKeyCfgPrintPort, 0, 0), pdls = 0;
    if (dmGetUint32(printerlink::key::kPageLanguages, &pdls, port) < 0 &&
        dmGetUint32(printerlink::key::kPageLanguages, &pdls, 0) < 0)
        return 0;
    return pdls == kAsciiOnly ? 1 : 0;
}

int cpDmGetIndex(void*, void* buffer, uint32_t, uint32_t length, uint32_t) {
    if (!buffer || length < sizeof(uint32_t)) return -1;
    const uint32_t n = gLineCount.load();
    memcpy(buffer, &n, sizeof n);
    return 0;
}

int brantle_pageInit(void) {
    return dmCreateUint32(cKeyConfigPageIndex, cpDmGetIndex, nullptr, nullptr, 1, nullptr, 1) < 0 ? -1 : 0;
}

int brantle_pageActv(void) {
    if (pStandardForm.load()) return 0;
    uint32_t link = 0;
    if (dmGetUint32(printerlink::key::kBpType, &link, 0) < 0) link = 0;
    const int limit = link == 5 || link == 3 ? 54 : 58;
    pStandardForm.store(new PageFormatStandard());
    pEnhancedForm.store(new PageFormatEnhanced(limit));
    pEnhancedForm1.store(new PageFormatEnhanced(limit, 1, 40));
    pEnhancedForm2.store(new PageFormatEnhanced(limit, 2, 40));
    pStandardSecForm.store(new PageFormatStandard(5, 92));
    pEnhancedSecForm.store(new PageFormatEnhanced(limit, 3, 40));
    pEnhancedSecForm1.store(new PageFormatEnhanced(limit, 4, 40));
    pStandardSecForm1.store(new PageFormatStandard(12, 55));
    pStandardSecForm2.store(new PageFormatStandard(6, 92));
    pStandardSecForm3.store(new PageFormatStandard(7, 92));
    pStandardSecForm5.store(new PageFormatStandard(9, 92));
    gLineCount.store(uint32_t(pStandardForm.load()->count()));
    // The printer's panel prints the page through the printer link, 10 spaces between halves.
    printerlink::pruiUseConfigPageLines([](int line, char* text, int size, uint32_t* flags, int page) {
        char buf[PRUI_TEXT_MAX] = {};
        int n = line < 0 ? -1 : configPageGetEioLine2(unsigned(line), 10, buf, flags, kCurrentLanguage, uint8_t(page));
        if (n < 0 || !text || size <= 0) return n;
        snprintf(text, size_t(size), "%s", buf);
        return int(strlen(text));
    });
    return 0;
}

int configPageGetLine(unsigned line, char* buf) { return configPageGetStdLine(line, buf, nullptr, kCurrentLanguage); }

int configPageGetStdLineBrantle(unsigned line, char* buf, uint32_t* flags, int printerLanguage) {
    return configPageGetStdLine(line, buf, flags, nls_arch_brantle_ConvertBrantleLanguageId(printerLanguage));
}

int configPageGetStdLine(unsigned line, char* buf, uint32_t* flags, int language) {
    if (!buf) return -1;
    buf[0] = 0;
    if (flags) *flags = 0;
    PageFormat* form = pStandardForm.load();
    if (!form) return initializingLine(line, buf, flags, language);
    return form->getText(line, buf, flags, language);
}

int configPageFindStdPageBreak(unsigned line, unsigned* next) {
    if (!next) return -1;
    PageFormat* form = pStandardForm.load();
    if (!form) {
        *next = line == 0 ? 1 : 0;
        return line == 0 ? 0 : -1;
    }
    return form->findPageBreak(line, next);
}

int configPageGetEioLine(unsigned line, unsigned gap, char* buf, uint32_t* flags, int language) {
    return configPageGetEioLine2(line, gap, buf, flags, language, 0);
}

int configPageGetEioLine2(unsigned line, unsigned gap, char* buf, uint32_t* flags, int language, uint8_t kind) {
    return configPageGetEioLine3(0, line, gap, buf, flags, language, kind);
}

int configPageGetEioLine3(unsigned, unsigned line, unsigned gap, char* buf, uint32_t* flags, int language,
                          uint8_t kind) {
    if (!buf) return -1;
    buf[0] = 0;
    if (flags) *flags = 0;
    if (!pEnhancedForm.load() || !pEnhancedForm1.load() || !pEnhancedForm2.load())
        return initializingLine(line, buf, flags, language);
    int n, page = 0;
    if (securityKind(kind, &page)) {
        if (!securityFormsBuilt()) return initializingLine(line, buf, flags, language);
        n = securityLine(page, line, buf, flags, language);
    } else if (kind == 2 && line == 0) {
        if (flags) *flags = 1;
        n = pruiNlsGetString(kProtocolPageTitle, buf, language);
    } else {
        n = formOfKind(kind)->getText(line, buf, flags, language);
    }
    return n < 0 ? n : closeGap(buf, gap);
}

int configPageGetEioLineEncoded(unsigned line, unsigned gap, char* buf, uint32_t* flags, int language,
                                int encoding, uint8_t kind) {
    int n = configPageGetEioLine2(line, gap, buf, flags, language, kind);
    return n < 0 ? n : pruiNlsTransformUtf8String(buf, language, encoding);
}

int configPageGetEioLineEncodedProtocolPage(unsigned line, unsigned gap, char* buf, uint32_t* flags, int,
                                            int encoding, uint8_t kind) {
    return configPageGetEioLineEncoded(line, gap, buf, flags, printerLanguage(), encoding, kind);
}

int configPageGetEioLineEncoded2(unsigned part, unsigned line, unsigned gap, char* buf, uint32_t* flags,
                                 int language, int encoding, uint8_t kind) {
    int n = configPageGetEioLine3(part, line, gap, buf, flags, language, kind);
    return n < 0 ? n : pruiNlsTransformUtf8String(buf, language, encoding);
}

int configPageFindEioPageBreak(unsigned line, unsigned* next) { return configPageFindEioPageBreak2(line, next, 0); }

int configPageFindEioPageBreak2(unsigned line, unsigned* next, uint8_t kind) {
    return configPageFindEioPageBreak3(0, line, next, kind);
}

int configPageFindEioPageBreak3(unsigned, unsigned line, unsigned* next, uint8_t kind) {
    if (!next) return -1;
    if (!pEnhancedForm.load() || !pEnhancedForm1.load() || !pEnhancedForm2.load()) {
        *next = line == 0 ? 1 : 0;
        return line == 0 ? 0 : -1;
    }
    int page = 0;
    if (securityKind(kind, &page)) {
        if (!securityFormsBuilt()) {
            *next = line == 0 ? 1 : 0;
            return line == 0 ? 0 : -1;
        }
        return securityBreak(page, line, next);
    }
    return formOfKind(kind)->findPageBreak(line, next);
}

int zkUIConfigPageGetLine(unsigned line, unsigned gap, char* buf, int language) {
    return configPageGetEioLine(line, gap, buf, nullptr, language);
}

int zkUIConfigPageFindPageBreak(unsigned line, unsigned* next) { return configPageFindEioPageBreak(line, next); }

}  // extern "C"
