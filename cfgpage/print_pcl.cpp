// The page as a PCL job and as plain ASCII text.
#include <cstdio>

#include "cfgpage/cfgpage.h"
#include "cfgpage/print_job.h"
#include "cfgpage/print_langs.h"
#include "cfgpage/prui_text.h"
#include "config/nls/nls.h"

namespace cfgpage {

namespace {

constexpr const char* kMargin = "      ";
constexpr int kLeftMargin = 6;

std::string symbolSet(int language) {
    switch (language) {
        case 0x0C: return "\x1b(5N";
        case 0x0D: case 0x12: case 0x13: return "\x1b(2N";
        case 0x11: return "\x1b(10N";
        default: return "\x1b(8U";
    }
}

std::string leftMargin() { return "\x1b&a" + std::to_string(kLeftMargin) + "L"; }

// The fonts of the languages written in wide characters.
const char* wideFont(int language) {
    switch (language) {
        case 0x90: return "\x1b&n19W\x01sans_zk0_sc.entity";
        case 0x8F: return "\x1b&n19W\x01sans_zk0_tc.entity";
        case 0x94: return "\x1b&n20W\x01sans_zk0_kor.entity";
        default: return nullptr;
    }
}

class PclCfg : public CfgPrintJob {
public:
    PclCfg() : CfgPrintJob({54, 54, 12, 9}) {}
    std::string literal(const std::string& text) const override { return withoutControls(text); }

protected:
    std::string header() override {
        std::string out = pjl_ ? "\x1b%-12345X@PJL JOB\n@PJL RESET\n@PJL SET IPCHIJAPKOR=TRUE\n"
                                 "@PJL ENTER LANGUAGE=PCL\n"
                               : "\x1b" "E";
        return out + "\x1b*rB\x1b" "E\x1b&l0O";
    }
    std::string title(const std::string& text, const std::string& name) override {
        if (const char* font = wideFont(language_))
            return std::string("\x1b*c1D") + font +
                   "\x1b(1X\x1b(18N\x1b(s0p6.0h0s0b4096T\x1b&t83P\x1b(1X" + leftMargin() + literal(text) + "(" +
                   literal(name) + "-PCL) \r\n\n";
        return symbolSet(language_) + leftMargin() + "\x1b(s10H" + "\x1b&l" + std::to_string(72 / m_.title) + "D" +
               "\x1b(s3B" + literal(text) + " ( " + literal(name) + " - PCL ) \r\n\n";
    }
    std::string bodyStart() override { return "\x1b(s14H\x1b&l" + std::to_string(72 / m_.line) + "D\x1b(s0B"; }
    std::string line(const std::string& text) override { return literal(text) + " \r\n"; }
    std::string pageEnd() override { return "\x0c"; }
    std::string trailer() override { return pjl_ ? pjlEnd() : "\x1b" "E"; }
};

// The page in the printer languages of a fixed order, one copy each.
class MultiNlsBitMapPcl : public PclCfg {
public:
    explicit MultiNlsBitMapPcl(bool withText) : copies_(withText ? 5 : 0) {}

protected:
    std::vector<unsigned> pageBreaks() override {
        const std::vector<unsigned> single = CfgPrintJob::pageBreaks();
        single_ = single.empty() ? 1 : single.back();
        if (!copies_) return {1, 1};
        std::vector<unsigned> out;
        for (unsigned c = 0; c < copies_; ++c)
            for (unsigned b : single) out.push_back(b + c * single_);
        return out;
    }
    int findPageBreak(unsigned line, unsigned* next) override { return configPageFindEioPageBreak2(line, next, 0); }
    std::string title(const std::string&, const std::string&) override {
        return symbolSet(language_) + leftMargin() + "\x1b(s10H\x1b&l6D\x1b(s3B" + "ZK Network Configuration Page\r\n\n";
    }
    std::string bodyLine(unsigned n) override {
        static const int kLanguages[] = {0, 1, 2, 3, 4, 0x12, 6, 8, 9, 0x13, 7, 0x0D, 0x0B, 0x11, 5, 0x0C, 0x1A, 0x0E,
                                         0x14, 0x10, 0x0F, 0x15};
        const unsigned copy = n / single_, at = n % single_;
        const int language = nls_arch_brantle_ConvertBrantleLanguageId(kLanguages[copy % 22]);
        char buf[PRUI_TEXT_MAX] = {};
        if (at == 0) {
            pruiNlsGetString(0x4F, buf, language);
            pruiNlsTransformUtf8String(buf, language, 10);
            return "\x1b(s3B" + line(buf);
        }
        if (configPageGetEioLineEncoded(at, 10, buf, nullptr, language, 10, 0) < 0) buf[0] = 0;
        return (at == 1 ? "\x1b(s0B" : "") + line(buf);
    }

private:
    unsigned copies_;
    unsigned single_ = 1;
};

class AsciiCfg : public CfgPrintJob {
public:
    AsciiCfg() : CfgPrintJob({36, 54, 12, 12}) {}
    std::string literal(const std::string& text) const override { return withoutControls(text); }

protected:
    // The configuration page prints as one column; the security report as its pages.
    int getLine(unsigned line, char* buf) override {
        buf[0] = 0;
        const int kind = asciiKind();
        int n = kind < 0 ? configPageGetStdLineBrantle(line, buf, nullptr, 0)
                         : configPageGetEioLineEncoded(line, 10, buf, nullptr, 20, 10, uint8_t(kind));
        return n < 0 ? 0 : n;
    }
    int findPageBreak(unsigned line, unsigned* next) override {
        const int kind = asciiKind();
        return kind < 0 ? configPageFindStdPageBreak(line, next) : configPageFindEioPageBreak2(line, next, uint8_t(kind));
    }
    std::string header() override { return pjlJob(); }
    std::string title(const std::string& text, const std::string& name) override {
        return kMargin + literal(text) + " ( " + literal(name) + " - ASCII ) \r\n\n";
    }
    std::string line(const std::string& text) override { return kMargin + literal(text) + "\r\n"; }
    std::string pageEnd() override { return "\x0c"; }
    std::string trailer() override { return "\x0c" + pjlEnd(); }

private:
    int asciiKind() const {
        switch (request_) {
            case kRequestSecurity1: return 12;
            case kRequestSecurity2: return 4;
            case kRequestSecurity3: return 9;
            default: return -1;
        }
    }
};

}  // namespace

std::unique_ptr<CfgPrintJob> makePclJob() { return std::make_unique<PclCfg>(); }
std::unique_ptr<CfgPrintJob> makeAsciiJob() { return std::make_unique<AsciiCfg>(); }
std::unique_ptr<CfgPrintJob> makeMultiLanguagePclJob(bool withText) {
    return std::make_unique<MultiNlsBitMapPcl>(withText);
}

}  // namespace cfgpage
