// The IPP request parser and the look-up table: requests split at every byte parse as when
// whole, values longer than the table or the buffer, the groups an attribute may stand in,
// and the printer URIs for both address families.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "printservices/ipp.h"

namespace {

using ipp::IppParser;
using Bytes = std::vector<uint8_t>;

// Builds IPP requests as raw bytes and checks what the parser makes of them, then checks the
// attribute table, the printer URIs and the document format names directly. attr() encodes one
// attribute as a tag, a two-byte length and the name, then a two-byte length and the value, high
// byte first. request() puts such parts behind a fixed header, and parse() feeds the result to a
// new parser, whole or in pieces. Parsed then holds the verdict, the bytes consumed and the record
// that was filled in.
Bytes attr(uint8_t tag, const std::string& name, const std::string& value) {
    Bytes b{tag, uint8_t(name.size() >> 8), uint8_t(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(uint8_t(value.size() >> 8));
    b.push_back(uint8_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Adds no end tag: a caller whose request should be complete passes Bytes{0x03} as its last part.
Bytes request(std::initializer_list<Bytes> parts) {
    // Version 1.1, the two-byte operation, the four-byte request id 7, then tag 0x01, which opens
    // the operation group that the following attributes belong to.
    Bytes b{1, 1, 0, 0x0b, 0, 0, 0, 7, 0x01};
    // IPP wants the charset and the natural language first, in this order, so they come before
    // whatever a test adds.
    for (const Bytes& p : {attr(0x47, "attributes-charset", "utf-8"), attr(0x48, "attributes-natural-language", "en"),
                           attr(0x45, "printer-uri", "ipp://10.77.0.2/ipp/port1")})
        b.insert(b.end(), p.begin(), p.end());
    // Parts are copied unchecked, so a part can also be a bare group tag or a deliberately cut
    // attribute.
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Parsed {
    // Starting at kNeedMore is what lets the loop in parse() make its first call.
    IppParser::Result result = IppParser::kNeedMore;
    size_t used = 0;
    ipp::ipp_req req;
};

// Feeds the bytes in pieces of the given size (0: whole).
Parsed parse(const Bytes& bytes, size_t piece = 0) {
    // The parser is given p.req to fill in, so the record has to exist before the parser does.
    Parsed p;
    IppParser parser(p.req);
    // Stops at the first verdict other than kNeedMore, so bytes behind the end tag or behind an
    // error are not fed in a further call.
    for (size_t at = 0; at < bytes.size() && p.result == IppParser::kNeedMore;) {
        // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        const size_t n = piece ? std::min(piece, bytes.size() - at) : bytes.size();
        size_t used = 0;
        p.result = parser.feed(bytes.data() + at, n, &used);
        // The sum of what the parser took, not of what it was offered; after kDone it tells where
        // the document data starts.
        p.used += used;
        at += n;
    }
    return p;
}

// A value with its own language: both strings carry a two-byte length. lang("en", "alice") gives 2
// + 2 + 2 + 5 = 11 bytes.
std::string lang(const std::string& language, const std::string& text) {
    std::string v;
    v += char(language.size() >> 8), v += char(language.size()), v += language;
    v += char(text.size() >> 8), v += char(text.size()), v += text;
    return v;
}

TEST(IppParser, ARequestSplitAtEveryByteParsesAsWhole) {
    // The attribute with the empty name is a further value of requested-attributes. Tag 0x02 opens
    // the job group before copies, which is refused in the operation group.
    Bytes body = request({attr(0x36, "requesting-user-name", lang("en", "alice")),
                          attr(0x44, "requested-attributes", "all"), attr(0x44, "", "printer-uri-supported"),
                          attr(0x44, "x-unknown", std::string(300, 'u')), Bytes{0x02},
                          attr(0x21, "copies", std::string("\0\0\0\2", 4)), Bytes{0x03}});
    const std::string document = "the document";
    body.insert(body.end(), document.begin(), document.end());
    const Parsed whole = parse(body);
    ASSERT_EQ(whole.result, IppParser::kDone);
    // Parsing ends right behind tag 0x03 and leaves the document bytes to whoever reads the job.
    EXPECT_EQ(whole.used, body.size() - document.size());
    EXPECT_EQ(whole.req.status, 0u);
    EXPECT_STREQ(whole.req.userName.value, "alice");
    EXPECT_STREQ(whole.req.userName.language, "en");
    EXPECT_EQ(whole.req.requestedGroups, ipp::kReqAll);
    EXPECT_TRUE(ipp::has(whole.req.requested, "printer-uri-supported", true));
    EXPECT_TRUE(ipp::has(whole.req.supplied, "copies"));
    // A piece of 1 cuts inside every length, name and value; the larger sizes move the cuts to
    // other places and mix whole and split fields in one call.
    for (size_t piece = 1; piece < 40; ++piece) {
        const Parsed split = parse(body, piece);
        EXPECT_EQ(split.result, whole.result) << piece;
        EXPECT_EQ(split.used, whole.used) << piece;
        EXPECT_EQ(std::memcmp(&split.req.supplied, &whole.req.supplied, sizeof whole.req.supplied), 0) << piece;
        EXPECT_STREQ(split.req.printerUri, whole.req.printerUri) << piece;
        EXPECT_STREQ(split.req.userName.value, "alice") << piece;
    }
}

TEST(IppParser, LengthsAreBoundedByTheTableAndTheRecord) {
    // Each extra part follows the three standard attributes, still in the operation group. A known
    // attribute is held to its table length, its value type and its group, while an unknown one
    // may be long but not empty.
    struct Case {
        Bytes extra;
        IppParser::Result result;
        uint32_t status;
    } cases[] = {
        // 10,000 bytes: known attributes are refused from their length; unknown ones skipped.
        {attr(0x45, "document-uri", std::string(10000, 'x')), IppParser::kError, ipp::kValueTooLong},
        {attr(0x44, "x-vendor", std::string(10000, 'y')), IppParser::kDone, 0},
        {attr(0x47, "attributes-charset", std::string(64, 'c')), IppParser::kError, ipp::kValueTooLong},
        {attr(0x44, "x-vendor", ""), IppParser::kError, ipp::kBadRequest},
        {attr(0x21, "copies", std::string("\0\0\0\1", 4)), IppParser::kError, ipp::kBadRequest},   // not in group 1
        {attr(0x42, "job-hold-until", "no-hold"), IppParser::kDone, 0},
        {attr(0x21, "limit", std::string("\0\1", 2)), IppParser::kError, ipp::kBadRequest},   // not 4 bytes
        {attr(0x13, "document-format", ""), IppParser::kError, ipp::kBadRequest},   // out of band
        {Bytes{0x44, 0x01, 0x00}, IppParser::kError, ipp::kBadRequest},   // a name of 256 bytes
        {Bytes{0x04}, IppParser::kError, ipp::kBadRequest},
    };
    for (const Case& c : cases) {
        Bytes body = request({c.extra, Bytes{0x03}});
        // Whole, in pieces that cut the 10,000-byte values in two, and byte by byte: verdict and
        // status must not depend on how the input arrives.
        for (size_t piece : {size_t(0), size_t(5840), size_t(1)}) {
            const Parsed p = parse(body, piece);
            EXPECT_EQ(p.result, c.result) << c.extra.size() << " piece " << piece;
            EXPECT_EQ(p.req.status, c.status) << c.extra.size() << " piece " << piece;
        }
    }
    // A printer-uri of 300 characters is taken and kept as its first 255.
    const Parsed p = parse(request({attr(0x45, "job-uri", std::string(300, 'j')), Bytes{0x03}}));
    EXPECT_EQ(p.result, IppParser::kDone);
    // 255 characters and the terminating NUL; unlike the document-uri above, this over-long value
    // is shortened and not refused.
    EXPECT_EQ(std::strlen(p.req.jobUri), 255u);
}

TEST(IppParser, InputEndingBeforeTheEndTagNeedsMore) {
    // The request stops after printer-uri with no tag 0x03, so more attributes could still follow.
    const Bytes body = request({});
    EXPECT_EQ(parse(body).result, IppParser::kNeedMore);
    // Here the end tag is present, but the first group is 0x02 and not the operation group, which
    // is an error and not a reason to wait.
    EXPECT_EQ(parse(Bytes{1, 1, 0, 0x0b, 0, 0, 0, 7, 0x02, 0x03}).result, IppParser::kError);
}

TEST(IppTable, EveryRowIsFoundByItsNameAndHasItsOwnBit) {
    // Counts neighbouring rows that are in order, shorter names first and equal lengths by strcmp.
    // All kRows - 1 pairs have to count; equal names may stand next to each other.
    int sorted = 0;
    for (int i = 0; i < ipp::IppApp::kRows; ++i) {
        const char* name = ipp::IppApp::getAttribName(i);
        EXPECT_EQ(ipp::IppApp::getAttribLen(i), std::strlen(name));
        if (i > 0) {
            const char* prev = ipp::IppApp::getAttribName(i - 1);
            sorted += std::strlen(prev) < std::strlen(name) ||
                      (std::strlen(prev) == std::strlen(name) && std::strcmp(prev, name) <= 0);
        }
        // The flag tells the look-up whether the job description row is wanted, so a name that
        // stands in two rows can still lead back to row i.
        const bool jobRow = ipp::IppApp::getGrpBitmap(i) == ipp::kGrpJobDescription;
        EXPECT_EQ(ipp::ipp_Lookup_Attrib(name, std::strlen(name), jobRow), i) << name;
        int w;
        uint32_t m;
        ipp::rowBit(i, &w, &m);
        // A row with a negative word has no bit and is left out. For the others the way back from
        // bit to row must give i, which fails if two rows share a bit.
        if (w >= 0) {
            int bit = 0;
            while (!(m & (1u << bit))) ++bit;
            EXPECT_EQ(ipp::rowOfBit(ipp::Word(w), bit), i) << name;
        }
    }
    EXPECT_EQ(sorted, ipp::IppApp::kRows - 1);
    // As long as printer-uri-supported and different only in its last character, so a match on
    // length or on a prefix would show here.
    EXPECT_EQ(ipp::ipp_Lookup_Attrib("printer-uri-supportex", 21, false), -1);
}

TEST(IppUris, PrinterUrisAndPortsOfARequest) {
    // The first argument chooses the address family; an IPv6 address is put in brackets so that
    // its colons are not read as a port separator.
    EXPECT_EQ(ipp::printerUri(0, 1, "10.77.0.2"), "ipp://10.77.0.2/ipp/port1");
    EXPECT_EQ(ipp::printerUri(1, 2, "fd00:77::2"), "ipp://[fd00:77::2]/ipp/port2");
    const struct {
        const char* uri;
        // The expected port counts from 0 while the URI counts from 1: port2 of 2 ports gives 1,
        // port4 of 3 gives -1. A path behind the port is allowed, but port12 must not pass for
        // port1.
        int ports, port;
    } cases[] = {{"ipp://h/ipp/print", 1, 0}, {"ipp://h/ipp/port1", 1, 0}, {"ipp://h/ipp/port2", 1, -1},
                 {"ipp://h/ipp/port2", 2, 1}, {"ipp://h/ipp/port3", 3, 2}, {"ipp://h/ipp/port4", 3, -1},
                 {"ipp://h/ipp/port1/job-0003", 1, 0}, {"ipp://h/ipp/port12", 3, -1}};
    for (const auto& c : cases) EXPECT_EQ(ipp::uriPort(c.uri, c.ports), c.port) << c.uri;
}

TEST(IppFormats, EachNamedTypeAndPclInAVendorTreeHaveTheirCode) {
    using namespace ipp;
    // An empty name counts as octet-stream and 0 means an unsupported format. The PCL rows need
    // the vnd. tree, a vendor name before the hyphen and nothing after PCL, in either case.
    const struct {
        const char* name;
        uint32_t code;
    } cases[] = {
        {"", kFmtOctet},
        {"text/plain", kFmtText},
        {"text/plain; charset=US-ASCII", kFmtTextAscii},
        {"text/plain;charset=US-ASCII", kFmtTextAscii},
        {"application/postscript", kFmtPostScript},
        {"application/vnd.acme-PCL", kFmtPcl},
        {"application/vnd.acme-pcl", kFmtPcl},
        {"application/vnd.acme-PCLXL", 0},
        {"application/vnd.-PCL", 0},
        {"application/x-PCL", 0},
        {"application/octet-stream", kFmtOctet},
        {"image/png", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ipp_Doc_Format_Check(c.name), c.code) << c.name;
}

}  // namespace
