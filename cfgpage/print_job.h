// The print job of a configuration or security page: the page's lines, paginated on an
// 11-inch page, wrapped in the commands of one printer language and handed out in slices.
// Private to cfgpage/ and its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cfgpage {

// Printer languages of the page.
enum Pdl : uint32_t { kPdlAuto = 0, kPdlPcl = 1, kPdlAscii = 2, kPdlPostScript = 3, kPdlGl2 = 4, kPdlLidil = 5 };

// Page requests.
enum : uint32_t {
    kRequestNone = 0,
    kRequestConfig = 1,          // the configuration page (first part), then the rest in turn
    kRequestProtocol = 2,        // its protocol part
    kRequestProtocolAlone = 3,
    kRequestSecurity1 = 24,      // the security report's three pages
    kRequestSecurity2 = 25,
    kRequestSecurity3 = 27,
};

// Vertical metrics in points.
struct PageMetrics {
    int top, bottom, title, line;
};

constexpr int kPageHeight = 792;
constexpr size_t kJobBufferSize = 20000;

class CfgPrintJob {
public:
    virtual ~CfgPrintJob() = default;
    // Lays the job out: the page's lines for the request and where each page starts.
    void start(uint32_t request, int language, bool pjl);
    // Appends the next pieces of the job to out while they fit within max bytes in all; a
    // piece that does not fit waits for the next slice. True once the whole job is out.
    bool slice(std::string& out, size_t max);
    int pageCount() const { return int(pageStarts_.size()); }
    int linesPerPage() const { return (kPageHeight - m_.top - m_.bottom) / m_.line; }
    const std::vector<unsigned>& pageStarts() const { return pageStarts_; }
    // A text as the language prints it literally: nothing in it acts as a command.
    virtual std::string literal(const std::string& text) const = 0;

protected:
    explicit CfgPrintJob(PageMetrics m) : m_(m) {}
    // The line of the page (its length, 0 past the end) and its page breaks.
    virtual int getLine(unsigned line, char* buf);
    virtual int findPageBreak(unsigned line, unsigned* next);

    // The language's pieces: the job's start, the title line, the body's start, one line,
    // the rest of a page (blank lines and the end-of-page label), the step to the next page
    // and the job's end.
    virtual std::string header() = 0;
    virtual std::string title(const std::string& text, const std::string& name) = 0;
    virtual std::string bodyStart() { return ""; }
    virtual std::string line(const std::string& text) = 0;
    virtual std::string pageFill(unsigned lines, const std::string& label);
    virtual std::string pageEnd() = 0;
    virtual std::string trailer() = 0;

    // The first lines of the page's break units, the last one the page's line count.
    virtual std::vector<unsigned> pageBreaks();
    // A body line as the job prints it.
    virtual std::string bodyLine(unsigned n) { return line(fetch(n)); }
    std::string fetch(unsigned line);

    std::string pjlJob() const;
    std::string pjlEnd() const;
    // The page name of the title line.
    std::string pageName() const;

    uint32_t request_ = kRequestNone;
    int language_ = 0;
    bool pjl_ = false;
    PageMetrics m_;

private:
    void initPageBreakArr();
    void initPaging();
    unsigned linesLeftOnPage() const;
    std::string endOfPageLabel() const;
    // The next piece of the job, or empty when it is complete.
    std::string nextPiece();

    enum Phase { kHeader, kBody, kLast, kDone };
    Phase phase_ = kHeader;
    unsigned total_ = 0, current_ = 1, page_ = 1;
    std::vector<unsigned> breaks_, pageStarts_;
    std::string pending_;
    bool havePending_ = false;
};

// The text with every control byte (0x00-0x1F, 0x7F) replaced by "?": what the printer
// takes as commands inside plain text.
std::string withoutControls(const std::string& text);

// PCL page styles.
enum : uint32_t { kPclText = 1, kPclLanguagesAndBitmap = 2, kPclBitmap = 3 };

// The job for a printer language (any language without its own job prints as ASCII text); a
// PCL page in another style than text prints in several languages.
std::unique_ptr<CfgPrintJob> makeCfgPrintJob(uint32_t pdl, uint32_t pclStyle = kPclText);

// The language of the next page: the override when set, else what the printer takes and the
// administrator allows (printer: its page-language bits, 0x10 a LIDIL printer).
uint32_t evaluateAvailPdls(uint32_t printer, uint32_t mask);

}  // namespace cfgpage
