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
constexpr int kCurrentLanguage = -2;

// Published once built; never changed or freed while the module runs.
std::atomic<PageFormat*> pStandardForm{nullptr};
std::atomic<PageFormat*> pEnhancedForm{nullptr};
std::atomic<PageFormat*> pEnhancedForm1{nullptr};
std::atomic<PageFormat*> pEnhancedForm2{nullptr};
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
    int n;
    if (kind == 2 && line == 0) {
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
    return formOfKind(kind)->findPageBreak(line, next);
}

int zkUIConfigPageGetLine(unsigned line, unsigned gap, char* buf, int language) {
    return configPageGetEioLine(line, gap, buf, nullptr, language);
}

int zkUIConfigPageFindPageBreak(unsigned line, unsigned* next) { return configPageFindEioPageBreak(line, next); }

}  // extern "C"
