// The language-independent part of a page's print job: its lines, its pages and its slices.
#include "cfgpage/print_job.h"

#include <cstdio>
#include <cstring>

#include "cfgpage/cfgpage.h"
#include "cfgpage/print_langs.h"
#include "cfgpage/prui_text.h"

namespace cfgpage {

namespace {

constexpr unsigned kGap = 10;
constexpr int kOwnEncoding = 10;
constexpr int kCurrentLanguage = -2;
constexpr uint32_t kPageName = 0x4F;
constexpr unsigned kSecurityPages = 3;
// Lines handed to the job are cut to this many bytes.
constexpr size_t kLineMax = 255;

// The kind of the line interface that holds the page of a request.
uint8_t kindOf(uint32_t request) {
    switch (request) {
        case kRequestConfig: return 1;
        case kRequestProtocol: case kRequestProtocolAlone: return 2;
        case kRequestSecurity1: return 5;
        case kRequestSecurity2: return 4;
        case kRequestSecurity3: return 9;
        default: return 0;
    }
}

}  // namespace

int CfgPrintJob::getLine(unsigned line, char* buf) {
    buf[0] = 0;
    if (line >= total_) return 0;
    const uint8_t kind = kindOf(request_);
    int n;
    if (kind == 2)
        n = configPageGetEioLineEncodedProtocolPage(line, kGap, buf, nullptr, language_, kOwnEncoding, kind);
    else
        n = configPageGetEioLineEncoded(line, kGap, buf, nullptr, kind == 1 || kind == 0 ? kCurrentLanguage : 0,
                                        kOwnEncoding, kind);
    return n < 0 ? 0 : n;
}

int CfgPrintJob::findPageBreak(unsigned line, unsigned* next) {
    return configPageFindEioPageBreak2(line, next, kindOf(request_));
}

void CfgPrintJob::start(uint32_t request, int language, bool pjl) {
    request_ = request;
    language_ = language;
    pjl_ = pjl;
    phase_ = kHeader;
    current_ = 1;
    page_ = 1;
    havePending_ = false;
    initPageBreakArr();
    initPaging();
}

std::vector<unsigned> CfgPrintJob::pageBreaks() {
    std::vector<unsigned> breaks;
    unsigned line = 0, next = 0;
    // Bounded by the longest page any form makes.
    for (int walks = 0; walks < 1000 && findPageBreak(line, &next) == 0 && next > line; ++walks) {
        breaks.push_back(next);
        line = next;
    }
    return breaks;
}

void CfgPrintJob::initPageBreakArr() {
    breaks_ = pageBreaks();
    total_ = breaks_.empty() ? 1 : breaks_.back();
    if (breaks_.empty()) breaks_.push_back(1);
}

// Pages start at break units: each page takes the units that fit its capacity (one line fewer
// on page 1, which holds the title); a unit longer than a page is split.
void CfgPrintJob::initPaging() {
    pageStarts_.assign(1, breaks_.front());
    const unsigned perPage = unsigned(linesPerPage() > 1 ? linesPerPage() : 2);
    unsigned start = breaks_.front(), limit = start + perPage - 1;
    while (limit < total_) {
        unsigned next = start;
        for (unsigned b : breaks_)
            if (b <= limit && b > next) next = b;
        if (next == start) next = limit;
        pageStarts_.push_back(next);
        start = next;
        limit = start + perPage;
    }
}

unsigned CfgPrintJob::linesLeftOnPage() const {
    const unsigned start = pageStarts_[page_ - 1];
    const int used = (page_ == 1 ? m_.title * 2 : 0) + int(current_ - start) * m_.line + m_.top;
    const int left = kPageHeight - used - m_.bottom;
    return left > 0 && left / m_.line > 0 ? unsigned(left / m_.line) : 0;
}

std::string CfgPrintJob::endOfPageLabel() const {
    unsigned page = page_, of = unsigned(pageCount());
    if (request_ == kRequestSecurity1) page = 1, of = kSecurityPages;
    else if (request_ == kRequestSecurity2) page = 2, of = kSecurityPages;
    else if (request_ == kRequestSecurity3) page = 3, of = kSecurityPages;
    char text[40];
    snprintf(text, sizeof text, "page  %u of %u", page, of);
    return text;
}

std::string CfgPrintJob::pageFill(unsigned lines, const std::string& label) {
    std::string out;
    for (unsigned i = 0; i < lines; ++i) out += line("");
    return out + line(label);
}

std::string CfgPrintJob::pjlJob() const { return pjl_ ? "\x1b%-12345X@PJL JOB\n@PJL RESET\n" : ""; }

std::string CfgPrintJob::pjlEnd() const { return pjl_ ? "\x1b%-12345X@PJL EOJ\n\x1b%-12345X" : ""; }

std::string CfgPrintJob::pageName() const {
    char name[PRUI_TEXT_MAX] = {};
    pruiNlsGetString(kPageName, name, kCurrentLanguage);
    pruiNlsTransformUtf8String(name, kCurrentLanguage, kOwnEncoding);
    return name;
}

std::string CfgPrintJob::fetch(unsigned line) {
    char buf[PRUI_TEXT_MAX] = {};
    getLine(line, buf);
    buf[kLineMax] = 0;
    return buf;
}

std::string CfgPrintJob::nextPiece() {
    switch (phase_) {
        case kHeader: {
            phase_ = kBody;
            // In this order: the languages keep their position from piece to piece.
            std::string out = header();
            const std::string text = fetch(0);
            out += title(text, pageName());
            return out + bodyStart();
        }
        case kBody:
            if (current_ < total_) {
                if (page_ < pageStarts_.size() && current_ == pageStarts_[page_]) {
                    std::string end = pageFill(linesLeftOnPage(), endOfPageLabel());
                    end += pageEnd();
                    ++page_;
                    return end;
                }
                return bodyLine(current_++);
            }
            phase_ = kLast;
            [[fallthrough]];
        case kLast:
            phase_ = kDone;
            {
                std::string end = pageFill(linesLeftOnPage(), endOfPageLabel());
                return end + trailer();
            }
        case kDone: return "";
    }
    return "";
}

bool CfgPrintJob::slice(std::string& out, size_t max) {
    for (;;) {
        if (!havePending_) {
            if (phase_ == kDone) return true;
            pending_ = nextPiece();
            havePending_ = true;
        }
        // A piece larger than a whole slice goes out alone.
        if (out.size() + pending_.size() > max && !out.empty()) return false;
        out += pending_;
        havePending_ = false;
    }
}

std::string withoutControls(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::unique_ptr<CfgPrintJob> makeCfgPrintJob(uint32_t pdl, uint32_t pclStyle) {
    switch (pdl) {
        case kPdlPcl: return pclStyle == kPclText ? makePclJob() : makeMultiLanguagePclJob(pclStyle == kPclLanguagesAndBitmap);
        case kPdlPostScript: return makePostScriptJob();
        case kPdlGl2: return makeGl2Job();
        default: return makeAsciiJob();
    }
}

uint32_t evaluateAvailPdls(uint32_t printer, uint32_t mask) {
    constexpr uint32_t kPcl = 1, kAscii = 2, kPostScript = 4, kGl2 = 8, kLidilPrinter = 0x10;
    if (printer == kLidilPrinter) return kPdlLidil;
    mask &= 15;
    const uint32_t common = printer & mask;
    const uint32_t from = common ? common : mask;
    if (from & kPcl) return kPdlPcl;
    if (from & kGl2) return kPdlGl2;
    if (from & kPostScript) return kPdlPostScript;
    (void)kAscii;
    return kPdlAscii;
}

}  // namespace cfgpage
