// The attribute table: 127 rows ordered by name length and, within one length, by the bytes
// of the name, so that a look-up is a binary search over the lengths.
#include <cstring>

#include "printservices/ipp.h"

namespace ipp {

namespace {

// Columns are name length, name, group mask, bit, value tag and longest value. The bit is a bit
// number within the group's bitmap word, except in the four 0x30 rows, where it is a ready mask. A
// printer row with 0x40000000 set belongs to the second printer word. A new row must go in at its
// place by length, or the binary search can miss names. It must take a bit number unused in its
// word, and kRows must grow with it; too large a kRows would leave rows of length 0 at the end and
// break the order.
constexpr AttribRow kTable[IppApp::kRows] = {
    {3, "all", 0x30, 0x00000001, kTagKeyword, 255},
    {5, "limit", 0x01, 0x00000000, kTagInteger, 4},
    {5, "media", 0x02, 0x00000001, kTagName, 255},
    {5, "sides", 0x02, 0x00000002, kTagKeyword, 255},
    {6, "copies", 0x02, 0x00000003, kTagInteger, 4},
    {6, "job-id", 0x11, 0x00000000, kTagInteger, 4},
    {7, "job-uri", 0x11, 0x00000001, kTagUri, 1023},
    {7, "message", 0x01, 0x00000001, kTagText, 127},
    {7, "my-jobs", 0x01, 0x00000002, kTagBoolean, 1},
    {8, "job-name", 0x11, 0x00000002, kTagName, 255},
    {9, "job-state", 0x10, 0x00000006, kTagEnum, 4},
    {9, "number-up", 0x02, 0x00000004, kTagInteger, 4},
    {10, "finishings", 0x02, 0x00000005, kTagEnum, 4},
    {10, "job-sheets", 0x02, 0x00000006, kTagName, 255},
    {10, "which-jobs", 0x01, 0x00000003, kTagKeyword, 255},
    {11, "compression", 0x01, 0x00000004, kTagKeyword, 255},
    {11, "media-ready", 0x08, 0x00000000, kTagName, 255},
    {11, "page-ranges", 0x02, 0x00000007, kTagRange, 8},
    {11, "printer-uri", 0x01, 0x00000005, kTagUri, 1023},
    {12, "document-uri", 0x01, 0x00000006, kTagUri, 1023},
    {12, "job-k-octets", 0x11, 0x00000003, kTagInteger, 4},
    {12, "job-priority", 0x02, 0x00000008, kTagInteger, 4},
    {12, "job-template", 0x30, 0x00000002, kTagKeyword, 255},
    {12, "printer-info", 0x20, 0x00000000, kTagText, 127},
    {12, "printer-name", 0x20, 0x00000001, kTagName, 127},
    {13, "document-name", 0x01, 0x00000007, kTagName, 255},
    {13, "job-more-info", 0x10, 0x00000007, kTagUri, 1023},
    {13, "last-document", 0x01, 0x00000008, kTagBoolean, 1},
    {13, "media-default", 0x04, 0x00000000, kTagName, 255},
    {13, "print-quality", 0x02, 0x00000009, kTagEnum, 4},
    {13, "printer-state", 0x20, 0x00000002, kTagEnum, 4},
    {13, "sides-default", 0x04, 0x00000001, kTagKeyword, 255},
    {14, "copies-default", 0x04, 0x00000002, kTagInteger, 4},
    {14, "job-hold-until", 0x03, 0x00000000, kTagName, 255},
    {14, "status-message", 0x01, 0x00000009, kTagText, 255},
    {15, "color-supported", 0x20, 0x00000003, kTagBoolean, 1},
    {15, "document-format", 0x01, 0x0000000a, kTagMime, 255},
    {15, "job-description", 0x30, 0x00000004, kTagKeyword, 255},
    {15, "job-impressions", 0x11, 0x00000004, kTagInteger, 4},
    {15, "job-printer-uri", 0x10, 0x00000008, kTagUri, 1023},
    {15, "media-supported", 0x08, 0x00000001, kTagName, 255},
    {15, "printer-up-time", 0x20, 0x00000004, kTagInteger, 4},
    {15, "sides-supported", 0x08, 0x00000002, kTagKeyword, 255},
    {16, "copies-supported", 0x08, 0x00000003, kTagRange, 8},
    {16, "job-media-sheets", 0x11, 0x00000005, kTagInteger, 4},
    {16, "pages-per-minute", 0x20, 0x00000005, kTagInteger, 4},
    {16, "printer-location", 0x20, 0x00000006, kTagText, 127},
    {16, "queued-job-count", 0x20, 0x00000007, kTagInteger, 4},
    {16, "time-at-creation", 0x10, 0x00000009, kTagInteger, 4},
    {17, "charset-supported", 0x20, 0x00000008, kTagCharset, 63},
    {17, "job-state-message", 0x10, 0x0000000a, kTagText, 1023},
    {17, "job-state-reasons", 0x10, 0x0000000b, kTagKeyword, 255},
    {17, "number-up-default", 0x04, 0x00000003, kTagInteger, 4},
    {17, "printer-more-info", 0x20, 0x00000009, kTagUri, 1023},
    {17, "time-at-completed", 0x10, 0x0000000c, kTagInteger, 4},
    {18, "attributes-charset", 0x01, 0x0000000b, kTagCharset, 63},
    {18, "attributes-charset", 0x10, 0x0000000d, kTagCharset, 63},
    {18, "charset-configured", 0x20, 0x0000000a, kTagCharset, 63},
    {18, "finishings-default", 0x04, 0x00000004, kTagEnum, 4},
    {18, "job-sheets-default", 0x04, 0x00000005, kTagName, 255},
    {18, "printer-resolution", 0x02, 0x0000000a, kTagResolution, 9},
    {18, "time-at-processing", 0x10, 0x0000000e, kTagInteger, 4},
    {19, "job-printer-up-time", 0x10, 0x0000000f, kTagInteger, 4},
    {19, "number-of-documents", 0x10, 0x00000010, kTagInteger, 4},
    {19, "number-up-supported", 0x08, 0x00000004, kTagInteger, 4},
    {19, "printer-description", 0x30, 0x00000008, kTagKeyword, 255},
    {20, "finishings-supported", 0x08, 0x00000005, kTagEnum, 4},
    {20, "job-priority-default", 0x04, 0x00000006, kTagInteger, 4},
    {20, "job-sheets-supported", 0x08, 0x00000006, kTagName, 255},
    {20, "operations-supported", 0x20, 0x0000000b, kTagEnum, 4},
    {20, "printer-current-time", 0x20, 0x0000000c, kTagDateTime, 11},
    {20, "requested-attributes", 0x01, 0x0000000c, kTagKeyword, 255},
    {20, "requesting-user-name", 0x01, 0x0000000d, kTagName, 255},
    {21, "compression-supported", 0x20, 0x0000000d, kTagKeyword, 255},
    {21, "date-time-at-creation", 0x10, 0x00000011, kTagDateTime, 11},
    {21, "document-access-error", 0x01, 0x0000000e, kTagText, 1023},
    {21, "orientation-requested", 0x02, 0x0000000b, kTagEnum, 4},
    {21, "page-ranges-supported", 0x08, 0x00000007, kTagBoolean, 1},
    {21, "print-quality-default", 0x04, 0x00000007, kTagEnum, 4},
    {21, "printer-state-message", 0x20, 0x0000000e, kTagText, 1023},
    {21, "printer-state-reasons", 0x20, 0x0000000f, kTagKeyword, 255},
    {21, "printer-uri-supported", 0x20, 0x00000010, kTagUri, 1023},
    {22, "date-time-at-completed", 0x10, 0x00000012, kTagDateTime, 11},
    {22, "ipp-attribute-fidelity", 0x01, 0x0000000f, kTagBoolean, 1},
    {22, "ipp-versions-supported", 0x20, 0x00000011, kTagKeyword, 255},
    {22, "job-hold-until-default", 0x04, 0x00000008, kTagName, 255},
    {22, "job-k-octets-processed", 0x10, 0x00000013, kTagInteger, 4},
    {22, "job-k-octets-supported", 0x20, 0x00000012, kTagRange, 8},
    {22, "job-priority-supported", 0x08, 0x00000008, kTagInteger, 4},
    {22, "output-device-assigned", 0x10, 0x00000014, kTagName, 127},
    {22, "pages-per-minute-color", 0x20, 0x00000013, kTagInteger, 4},
    {22, "pdl-override-supported", 0x20, 0x00000014, kTagKeyword, 255},
    {22, "printer-make-and-model", 0x20, 0x00000015, kTagText, 127},
    {22, "uri-security-supported", 0x20, 0x00000016, kTagKeyword, 255},
    {23, "date-time-at-processing", 0x10, 0x00000015, kTagDateTime, 11},
    {23, "detailed-status-message", 0x01, 0x00000010, kTagText, 1023},
    {23, "document-format-default", 0x20, 0x00000017, kTagMime, 255},
    {23, "print-quality-supported", 0x08, 0x00000009, kTagEnum, 4},
    {24, "job-hold-until-supported", 0x08, 0x0000000a, kTagName, 255},
    {24, "printer-driver-installer", 0x20, 0x00000018, kTagUri, 1023},
    {25, "document-format-supported", 0x20, 0x00000019, kTagMime, 255},
    {25, "document-natural-language", 0x01, 0x00000011, kTagLanguage, 63},
    {25, "job-impressions-completed", 0x10, 0x00000016, kTagInteger, 4},
    {25, "job-impressions-supported", 0x20, 0x0000001a, kTagRange, 8},
    {25, "job-message-from-operator", 0x10, 0x00000017, kTagText, 127},
    {25, "job-originating-user-name", 0x10, 0x00000018, kTagName, 255},
    {25, "printer-is-accepting-jobs", 0x20, 0x0000001b, kTagBoolean, 1},
    {26, "job-media-sheets-completed", 0x10, 0x00000019, kTagInteger, 4},
    {26, "job-media-sheets-supported", 0x20, 0x0000001c, kTagRange, 8},
    {26, "multiple-document-handling", 0x02, 0x0000000c, kTagKeyword, 255},
    {26, "number-of-intervening-jobs", 0x10, 0x0000001a, kTagInteger, 4},
    {26, "printer-resolution-default", 0x04, 0x00000009, kTagResolution, 9},
    {27, "attributes-natural-language", 0x01, 0x00000012, kTagLanguage, 63},
    {27, "attributes-natural-language", 0x10, 0x0000001b, kTagLanguage, 63},
    {27, "multiple-operation-time-out", 0x20, 0x0000001d, kTagInteger, 4},
    {27, "natural-language-configured", 0x20, 0x40000000, kTagLanguage, 63},
    {28, "printer-resolution-supported", 0x08, 0x0000000b, kTagResolution, 9},
    {28, "uri-authentication-supported", 0x20, 0x40000001, kTagKeyword, 255},
    {29, "orientation-requested-default", 0x04, 0x0000000a, kTagEnum, 4},
    {29, "printer-message-from-operator", 0x20, 0x40000002, kTagText, 127},
    {30, "printer-more-info-manufacturer", 0x20, 0x40000003, kTagUri, 1023},
    {31, "orientation-requested-supported", 0x08, 0x0000000c, kTagEnum, 4},
    {31, "reference-uri-schemes-supported", 0x20, 0x40000004, kTagUriScheme, 63},
    {34, "multiple-document-handling-default", 0x04, 0x0000000b, kTagKeyword, 255},
    {36, "generated-natural-language-supported", 0x20, 0x40000005, kTagLanguage, 63},
    {36, "ipp-multiple-document-jobs-supported", 0x20, 0x40000006, kTagBoolean, 1},
    {36, "multiple-document-handling-supported", 0x08, 0x0000000d, kTagKeyword, 255},
};

}  // namespace

const AttribRow* IppApp::ippAttribTbl = kTable;

// Returns the table row of a name, or -1. A binary search on the length alone comes first, then a
// byte comparison with the neighbouring rows of that length. The name is measured by length and
// need not end in a zero byte. forJob matters only for attributes-charset and
// attributes-natural-language, the names that have two rows.
int ipp_Lookup_Attrib(const char* name, size_t length, bool forJob) {
    int lo = 0, hi = IppApp::kRows - 1, hit = -1;
    // For job-id, of length 6, the probes hit rows 63, 31, 15, 7 and 3, with lengths 19, 13, 11, 7
    // and 5, and then row 5, whose length fits. It does not matter which row of the right length
    // is hit, as the scans below visit the others.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const size_t l = kTable[mid].nameLength;
        if (l == length) {
            hit = mid;
            break;
        }
        if (l < length) lo = mid + 1;
        else hi = mid - 1;
    }
    // No attribute has this length, 4 or 35 for instance, so there is nothing to compare.
    if (hit < 0) return -1;
    // Both directions from the hit; of the two names with an operation and a
    // job-description row, the job row is taken for requested attributes only.
    int found = -1;
    // The comparison reads length bytes from both names, which holds only because the loops below
    // pass rows of that length. The first match is taken whatever its kind; a second replaces it
    // only if its kind is the one asked for. So attributes-charset gives row 55 with forJob false
    // and row 56 with forJob true, in whichever order the two are met.
    auto match = [&](int i) {
        if (std::memcmp(kTable[i].name, name, length) != 0) return;
        const bool jobRow = kTable[i].groups == kGrpJobDescription;
        if (found < 0 || jobRow == forJob) found = i;
    };
    // Rows of one length are adjacent, so each scan may stop at the first different length. The
    // hit itself belongs to the downward scan; the upward one starts a row later so as not to test
    // it twice.
    for (int i = hit; i >= 0 && kTable[i].nameLength == length; --i) match(i);
    for (int i = hit + 1; i < IppApp::kRows && kTable[i].nameLength == length; ++i) match(i);
    return found;
}

// Turns a row into the bitmap word and mask that stand for its attribute. The order of the tests
// decides where a row with two groups goes: job-hold-until, operation and job template, gets bit 0
// of the job-template word, and job-id, operation and job description, bit 0 of the
// job-description word. row is used as an index without a check, so the caller must catch the -1
// of a failed look-up first.
void rowBit(int row, int* word, uint32_t* mask) {
    const AttribRow& r = kTable[row];
    const uint32_t g = r.groups;
    // A group keyword such as all or job-template names a set of attributes and has no place in a
    // bitmap. Word -1 tells the caller so, and the mask is passed on as it stands in the table,
    // without a shift.
    if (g == kGrpKeywords) {
        *word = -1;
        *mask = r.bit;
    } else if ((g & kGrpOperation) && !(g & kGrpJobTemplate) && !(g & kGrpJobDescription)) {
        *word = kWOp, *mask = 1u << r.bit;
    } else if (g & kGrpJobTemplate) {
        *word = kWJobTemplate, *mask = 1u << r.bit;
    } else if (g & kGrpPrinterDefault) {
        *word = kWPrinterDefault, *mask = 1u << r.bit;
    } else if (g & kGrpPrinterSupported) {
        *word = kWPrinterSupported, *mask = 1u << r.bit;
    } else if (g & kGrpJobDescription) {
        *word = kWJobDesc, *mask = 1u << r.bit;
    } else {
        *word = (r.bit >> 30) ? kWPrinter1 : kWPrinter0;
        *mask = 1u << (r.bit & 0x3fffffffu);
    }
}

// The reverse of rowBit, leading from a set bit back to its row, or -1 if no attribute owns the
// bit. It asks rowBit about one row after another, so the placing rules exist in one place. The
// first row that fits wins, which is why no two rows may share a bit in one word.
int rowOfBit(Word word, int bit) {
    for (int i = 0; i < IppApp::kRows; ++i) {
        int w;
        uint32_t m;
        rowBit(i, &w, &m);
        if (w == int(word) && m == (1u << bit)) return i;
    }
    return -1;
}

// For the two names with two rows this gives the operation row, because forJob is false.
int rowByName(const char* name) { return ipp_Lookup_Attrib(name, std::strlen(name), false); }

// Tells whether the attribute's bit is set; an unknown name counts as absent. forJob should be
// true for a bitmap of requested attributes and false for one of supplied attributes, or
// attributes-charset would be looked up under the wrong bit.
bool has(const IppBitmap& b, const char* name, bool forJob) {
    int row = ipp_Lookup_Attrib(name, std::strlen(name), forJob);
    if (row < 0) return false;
    int w;
    uint32_t m;
    rowBit(row, &w, &m);
    // The word is tested first because a keyword row gives -1, which must not index b.w.
    return w >= 0 && (b.w[w] & m) != 0;
}

}  // namespace ipp
