// The SLPv1 attribute request checks and the reply's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/slp/slp_msg.h"

namespace {

// Checks the message code byte by byte, without a socket or a task. The request tests start from a
// request that passes and spoil one property at a time, either through Fields or by cutting the
// datagram. The reply tests start from one fixed card, compare the exact text and header, and then
// step over the size and port limits.
constexpr uint32_t kCard = 0x0A010203;   // 10.1.2.3

// The defaults describe an acceptable request, so a case names only what it changes.
struct Fields {
    std::string prev, url = slp::kServiceUrl, scopes, tags;
    std::string language = "en";
    uint8_t function = 6, version = 1, dialect = 0;
    uint16_t encoding = 3;
    // Alters only the stated length; the bytes that are sent stay the same.
    int lengthSkew = 0;   // added to the length field
    std::string trailer;  // bytes after the four strings, inside the length
};

void word(std::vector<uint8_t>& m, size_t v) {
    m.push_back(uint8_t(v >> 8));
    m.push_back(uint8_t(v));
}

std::vector<uint8_t> request(const Fields& f, uint16_t xid = 0x1234) {
    // Bytes 2 and 3 hold the length and are filled in at the end, when the size is known. The
    // language must have at least two characters.
    std::vector<uint8_t> m = {f.version, f.function, 0, 0, 0, f.dialect,
                              uint8_t(f.language[0]), uint8_t(f.language[1])};
    word(m, f.encoding);
    word(m, xid);
    for (const std::string* s : {&f.prev, &f.url, &f.scopes, &f.tags}) {
        word(m, s->size());
        m.insert(m.end(), s->begin(), s->end());
    }
    m.insert(m.end(), f.trailer.begin(), f.trailer.end());
    // A negative skew wraps in size_t and still gives the right sum. The plain request has 44
    // bytes, 12 of header, 8 of counts and 24 of URL; a skew of -3 states 41, and the parser stops
    // at the scope count in bytes 40 and 41.
    const size_t length = m.size() + f.lengthSkew;
    m[2] = uint8_t(length >> 8);
    m[3] = uint8_t(length);
    return m;
}

TEST(SlpRequest, OnlyTheCardsOwnAttributeRequestIsAccepted) {
    struct Case {
        const char* name;
        Fields f;
        bool accepted;
    };
    // Builds one case by applying a single change to the default request.
    const auto with = [](auto change) {
        Fields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"plain request", Fields{}, true},
        {"another URL", with([](Fields& f) { f.url = "service:printer:"; }), false},
        {"URL with a tail", with([](Fields& f) { f.url += "x"; }), false},
        {"a scope list", with([](Fields& f) { f.scopes = "DEFAULT"; }), false},
        {"a tag list", with([](Fields& f) { f.tags = "x-zk-ip"; }), false},
        {"language de", with([](Fields& f) { f.language = "de"; }), false},
        {"service request", with([](Fields& f) { f.function = 1; }), false},
        {"version 2", with([](Fields& f) { f.version = 2; }), false},
        {"dialect 1", with([](Fields& f) { f.dialect = 1; }), false},
        {"encoding UTF-8", with([](Fields& f) { f.encoding = 106; }), false},
        {"bytes after the tags", with([](Fields& f) { f.trailer = "zz"; }), false},
        {"length beyond the datagram", with([](Fields& f) { f.lengthSkew = 4; }), false},
        {"length inside the strings", with([](Fields& f) { f.lengthSkew = -3; }), false},
        {"other responders", with([](Fields& f) { f.prev = "10.1.2.4,192.168.0.1"; }), true},
        {"the card already answered", with([](Fields& f) { f.prev = "10.1.2.4,10.1.2.3"; }), false},
        {"a list that is no list", with([](Fields& f) { f.prev = "10.1.2.4,card"; }), false},
        {"an empty element", with([](Fields& f) { f.prev = "10.1.2.4,"; }), false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> m = request(c.f);
        uint16_t xid = 0;
        EXPECT_EQ(slp::acceptRequest(m.data(), m.size(), kCard, &xid), c.accepted) << c.name;
        // The XID is compared only for accepted requests, because acceptRequest writes it just
        // before it returns true.
        if (c.accepted) {
            EXPECT_EQ(xid, 0x1234) << c.name;
        }
    }
}

TEST(SlpRequest, TruncatedDatagramsAreNeverReadPastTheirEnd) {
    Fields f;
    f.prev = "10.1.2.4";
    const std::vector<uint8_t> whole = request(f);
    // The whole request has 52 bytes. Cuts below 12 fail on the header size, those from 12 to 51
    // because the length field still states 52.
    for (size_t n = 0; n < whole.size(); ++n) {
        // A copy of exactly n bytes, so that a read past it is a sanitizer's report.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        uint16_t xid = 0;
        EXPECT_FALSE(slp::acceptRequest(cut.data(), cut.size(), kCard, &xid)) << n;
    }
}

slp::Identity card() {
    slp::Identity id;
    id.partNumber = "J7949E";
    // The two addresses differ in their last three bytes, so swapping them in the list would show.
    const uint8_t guid[6] = {0x00, 0x11, 0x0a, 0xbb, 0xcc, 0xdd}, mac[6] = {0x00, 0x11, 0x0a, 0x01, 0x02, 0xef};
    std::copy(guid, guid + 6, id.guid);
    std::copy(mac, mac + 6, id.mac);
    id.address = kCard;
    id.hostName = "NQX0102EF";
    id.deviceId = "MFG:Maker;MDL:Model;";
    return id;
}

TEST(SlpReply, AttributeListNamesTheCard) {
    EXPECT_EQ(slp::attributeList(card()),
              "(x-zk-ver=01)(x-zk-prod_id=J7949E)(x-zk-guid=00110abbccdd)(x-zk-mac=00110a0102ef)"
              "(x-zk-num_port=01)(x-zk-ip=010.001.002.003)(x-zk-hn=NQX0102EF)"
              "(x-zk-p1=MFG:Maker;MDL:Model;)");
    slp::Identity empty = card();
    empty.hostName.clear();
    empty.deviceId.clear();
    const std::string list = slp::attributeList(empty);
    EXPECT_NE(list.find("(x-zk-hn=0)"), std::string::npos) << list;
    EXPECT_NE(list.find("(x-zk-p1=0)"), std::string::npos) << list;
    slp::Identity longId = card();
    // One byte over the limit of 1024, so the ID gives way to "0".
    longId.deviceId.assign(1025, 'x');
    EXPECT_NE(slp::attributeList(longId).find("(x-zk-p1=0)"), std::string::npos);
}

TEST(SlpReply, HeaderAndLengthsAndTheLimits) {
    const slp::Identity id = card();
    const std::vector<uint8_t> m = slp::attributeReply(id, 0xBEEF);
    const std::string list = slp::attributeList(id);
    // 16 is the 12-byte header plus the error code and the list length word.
    ASSERT_EQ(m.size(), 16 + list.size());
    const std::vector<uint8_t> head = {1, 7, uint8_t(m.size() >> 8), uint8_t(m.size()), 0, 0, 'e', 'n', 0, 3,
                                       0xBE, 0xEF, 0, 0, uint8_t(list.size() >> 8), uint8_t(list.size())};
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 16), head);
    EXPECT_EQ(std::string(m.begin() + 16, m.end()), list);

    slp::Identity many = id;
    // One above the three ports a reply may state.
    many.ports = 4;
    EXPECT_TRUE(slp::attributeReply(many, 1).empty());
    // The list and its length word stay below 1447 bytes.
    slp::Identity big = id;
    // 1024 is the longest ID that is written out; a longer one would shrink to "0" and spoil the
    // sum.
    big.deviceId.assign(1024, 'x');
    // Pads the part number until the list has 1442 bytes. With the 4 bytes of the two words that
    // makes 1446, the largest body sent; the extra "p" below makes 1447, which is refused.
    big.partNumber += std::string(1442 - slp::attributeList(big).size(), 'p');
    ASSERT_EQ(slp::attributeList(big).size(), 1442u);
    EXPECT_FALSE(slp::attributeReply(big, 1).empty());
    big.partNumber += "p";
    EXPECT_TRUE(slp::attributeReply(big, 1).empty());
}

}  // namespace
