// The page forms of the configuration page: the sections of each page type laid out into
// lines, in one column or folded into two halves.
#include "cfgpage/page_format.h"

#include <cstring>

#include "cfgpage/prui_text.h"
#include "config/dm/dm.h"
#include "config/keys/printerlink_keys.h"

namespace cfgpage {

namespace {

constexpr uint32_t kPageTitle = 0x59;
constexpr int kStandardLimit = 200;
// The language the counted sections are asked in when the form is built.
constexpr int kLayoutLanguage = 20;
// The printer-link type of a printer on USB.
constexpr uint32_t kUsbPrinterLink = 6;

}  // namespace

unsigned PageFormat::mode = 0;

std::vector<SectionRow> pageSections(int type) {
    std::vector<SectionRow> rows;
    if (type == 0 || type == 1) {
        rows.push_back({0x58, SectionGeneralInformation, 15, true});
        if (dmGetUint32D(printerlink::key::kBpType, 0, 0) == kUsbPrinterLink)
            rows.push_back({0x57, SectionUsbPrinterInformation, 5, true});
        rows.push_back({0x69, SectionSecuritySettings, 10, false});
        rows.push_back({0x3A, SectionNetworkStatisticsEthernet, 8, false});
        rows.push_back({0x202F, SectionProtocolTcpIp, 12, false});
        rows.push_back({0xD9, SectionProtocolIPv4, 11, false});
        rows.push_back({0xDA, SectionProtocolIPv6, 14, false});
    }
    if (type == 0 || type == 2) {
        rows.push_back({0x2030, SectionProtocolIpxSpx, 9, false});
        rows.push_back({0x2031, SectionNovellNetWare, 16, false});
        rows.push_back({0x2035, SectionProtocolAppleTalk, 8, false});
        rows.push_back({0x2028, SectionProtocolDlcLlc, 2, false});
    }
    // The security report: page 1 (types 3 and 12, and 5 for its 802.1X log), page 2 (4 and
    // 7) and page 3 (9).
    const bool first = type == 10 || type == 3 || type == 12;
    if (first) {
        rows.push_back({0x204E, SecurityPageSectionSecuritySettings, 8, true});
        rows.push_back({0x204F, SecurityPageSectionIDCertificate, 11, false});
        rows.push_back({0x204C, SecurityPageSectionWirelessInformation, 7, false});
        rows.push_back({0xD8, SecurityPageSectionLocalAddresses, 8, false});
        rows.push_back({0xC71, SecurityPageSectionCACertificate, 11, false});
        rows.push_back({0x17D, SecurityPageSectionAnnouncementAgent, 5, false});
    }
    if (type == 10 || type == 5) rows.push_back({0x204D, SecurityPageSection8021XErrorLog, 56, false});
    if (type == 10 || type == 4) {
        rows.push_back({0x2055, SecurityPageSectionMulticastRules, 10, false});
        rows.push_back({0xED9, SecurityPageSectionIPsecRules, 10, false});
    }
    if (type == 10 || type == 7) rows.push_back({0x117, SecurityPageSectionNetworkServices, 20, false});
    if (type == 9 || type == 10) rows.push_back({0x2054, SecurityPageSectionIPsecActiveRules, 56, false});
    return rows;
}

void PageFormat::section(CpColumn& column, const SectionRow& row, int width) {
    if (!column.current()) column.newLine();
    column.current()->flags = kSectionStart;
    column.add(std::make_unique<CpBlockTitle>(row.callback, row.title));
    column.newLine();
    unsigned lines = row.lines;
    if (row.counted) {
        unsigned answered = 0;
        for (; answered < row.lines; ++answered) {
            char label[PRUI_TEXT_MAX] = {}, value[PRUI_TEXT_MAX] = {};
            if (row.callback(answered, label, value, unsigned(width), kLayoutLanguage) < 0) break;
        }
        lines = answered;
    }
    for (unsigned i = 0; i < lines; ++i) {
        column.add(std::make_unique<CpBlock>(row.callback, i));
        column.newLine();
    }
    column.newVerticalSpace(std::make_unique<CpBlockGap>());
}

void PageFormat::sections(CpColumn& column, int type, int width, const std::vector<SectionRow>* rows) {
    const std::vector<SectionRow> own = rows ? std::vector<SectionRow>{} : pageSections(type);
    for (const SectionRow& row : rows ? *rows : own) section(column, row, width);
}

void PageFormat::vectorize(CpColumn& column, int limit) {
    column.resequence();
    int n = column.count() < limit ? column.count() : limit;
    std::unique_ptr<CpLine> chain = column.takeLines();
    lines_.clear();
    for (int i = 0; i < n && chain; ++i) {
        std::unique_ptr<CpLine> rest = std::move(chain->nextLine);
        chain->number = i + 1;
        lines_.push_back(std::move(chain));
        chain = std::move(rest);
    }
    // Lines beyond the limit go with chain.
}

int PageFormat::getText(unsigned line, char* buf, uint32_t* flags, int language) const {
    if (buf) buf[0] = 0;
    if (flags) *flags = 0;
    if (!buf) return -1;
    if (line == 0) {
        if (flags) *flags = 1;
        return pruiNlsGetString(kPageTitle, buf, language);
    }
    if (lines_.empty()) return 0;
    if (line > lines_.size()) return -1;
    std::string text;
    const CpLine& l = *lines_[line - 1];
    l.print(text, language);
    if (text.size() > PRUI_TEXT_MAX - 1) text.resize(PRUI_TEXT_MAX - 1);
    memcpy(buf, text.c_str(), text.size() + 1);
    pruiTruncateUtf8String(buf, 0);
    if (flags) *flags = l.flags;
    return int(strlen(buf));
}

int PageFormat::findPageBreak(unsigned line, unsigned* next) const {
    if (!next) return -1;
    *next = line;
    if (lines_.empty()) return 0;
    if (line == 0) {
        *next = 1;
        return 0;
    }
    if (line > lines_.size()) return -1;
    unsigned n = unsigned(lines_.size()) + 1;
    for (unsigned i = line; i < lines_.size(); ++i)  // lines_[i] is line i + 1
        if (lines_[i]->flags & kSectionStart) {
            n = i + 1;
            break;
        }
    *next = n;
    return 0;
}

PageFormatStandard::PageFormatStandard(int type, int width, const std::vector<SectionRow>* rows) {
    CpColumn column(width, false);
    sections(column, type, width, rows);
    vectorize(column, kStandardLimit);
}

PageFormatEnhanced::PageFormatEnhanced(int limit, int type, int width, const std::vector<SectionRow>* rows) {
    CpColumn column(width, true);
    column.setBookmark();
    sections(column, type, width, rows);
    column.fold();
    vectorize(column, limit);
}

}  // namespace cfgpage
