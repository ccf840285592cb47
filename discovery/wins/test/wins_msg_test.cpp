// The NetBIOS name-service messages of the WINS client and the reading of received ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/wins/wins_msg.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kCard = 0x0A4D0002;   // 10.77.0.2

// FROM must not lie past the end of M; equal to its size, it gives an empty result.
Bytes tail(const Bytes& m, size_t from) { return Bytes(m.begin() + long(from), m.end()); }

TEST(WinsName, UpperCasedCutOrPaddedToFifteenWithTheWorkstationSuffix) {
    // The suffix is appended as a character because a NUL inside the literal would end the string
    // there.
    EXPECT_EQ(wins::netbiosName("nqx0102ef"), std::string("NQX0102EF      ") + '\0');
    EXPECT_EQ(wins::netbiosName("a-very-long-host-name"), std::string("A-VERY-LONG-HOS") + '\0');
    // RFC 1001's example: "FRED" padded with spaces.
    const Bytes e = wins::encodeName(wins::netbiosName("fred"));
    ASSERT_EQ(e.size(), wins::kEncodedName);
    EXPECT_EQ(e.front(), 32);
    EXPECT_EQ(e.back(), 0);
    // Each byte becomes two letters, high nibble first, counted from 'A': 'F' is 0x46 and gives
    // "EG", a space (0x20) gives "CA", and the closing 0x00 suffix gives "AA".
    EXPECT_EQ(std::string(e.begin() + 1, e.end() - 1), "EGFCEFEECACACACACACACACACACACAAA");
}

TEST(WinsMessages, RegistrationAndRefreshRequests) {
    const Bytes name = wins::encodeName(wins::netbiosName("zjcard"));
    for (bool refresh : {false, true}) {
        const Bytes m = wins::nameRequest(refresh, 0xABCD, "zjcard", kCard);
        // 12 bytes of header, 34 of name, 4 of question type and class, then 18 of additional
        // record.
        ASSERT_EQ(m.size(), 68u);
        // The two requests differ in the opcode byte alone: 0x29 registers, 0x40 refreshes. Both
        // announce one question and one additional record.
        const Bytes head = {0xAB, 0xCD, uint8_t(refresh ? 0x40 : 0x29), 0x00, 0, 1, 0, 0, 0, 0, 0, 1};
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 12), head);
        EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 46), name);
        // After the question's type and class comes the record: a pointer to offset 12, type,
        // class, the TTL 0x00FFFF00, a length of 6, the P-node flag 0x2000 and the address
        // 10.77.0.2.
        const Bytes rest = {0, 0x20, 0, 1, 0xC0, 0x0C, 0, 0x20, 0, 1, 0x00, 0xFF, 0xFF, 0x00, 0, 6,
                            0x20, 0x00, 10, 77, 0, 2};
        EXPECT_EQ(tail(m, 46), rest);
    }
}

TEST(WinsMessages, AnswersToQueriesAndNodeStatus) {
    const Bytes name = wins::encodeName(wins::netbiosName("zjcard"));
    const Bytes positive = wins::positiveQueryResponse(7, "zjcard", 3600, true, kCard);
    ASSERT_EQ(positive.size(), 62u);
    EXPECT_EQ(Bytes(positive.begin() + 2, positive.begin() + 12), (Bytes{0x85, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    // The TTL of 3600 seconds is 0x00000E10 on the wire.
    EXPECT_EQ(tail(positive, 46), (Bytes{0, 0x20, 0, 1, 0, 0, 0x0E, 0x10, 0, 6, 0x20, 0, 10, 77, 0, 2}));
    // Byte 56 follows the 46 bytes of header and name and the 10 of type, class, TTL and length,
    // so it is the high byte of the name flags: 0x20 for a P-node, 0 otherwise.
    EXPECT_EQ(wins::positiveQueryResponse(7, "zjcard", 0, false, kCard)[56], 0x00);

    const Bytes negative = wins::negativeQueryResponse(7, name);
    ASSERT_EQ(negative.size(), 56u);
    // The low byte of the flags 0x8503 carries the result code 3.
    EXPECT_EQ(negative[3], 0x03);
    EXPECT_EQ(tail(negative, 46), (Bytes{0, 0x0A, 0, 1, 0, 0, 0, 0, 0, 0}));

    const uint8_t mac[6] = {0x00, 0x11, 0x0a, 0x01, 0x02, 0xef};
    // The wildcard name is a star and fifteen zero bytes. The response must echo it as asked and
    // give the card's own name only in the data.
    const Bytes star = wins::encodeName(std::string("*") + std::string(15, '\0'));
    for (bool pNode : {false, true}) {
        const Bytes s = wins::nodeStatusResponse(9, star, "zjcard", pNode, mac);
        // Header, name and fixed record fields take 56 bytes; the data takes 65: a count, a
        // 16-byte name, 2 bytes of flags, the 6-byte station address and 40 zero bytes.
        ASSERT_EQ(s.size(), 12u + 34 + 10 + 65);
        EXPECT_EQ(Bytes(s.begin() + 46, s.begin() + 56), (Bytes{0, 0x21, 0, 1, 0, 0, 0, 0, 0, 65}));
        EXPECT_EQ(s[56], 1);
        EXPECT_EQ(std::string(s.begin() + 57, s.begin() + 73), wins::netbiosName("zjcard"));
        // The active flag 0x0400 is always set and the P-node flag 0x2000 joins it, so the high
        // byte is 0x04 or 0x24.
        EXPECT_EQ(s[73], pNode ? 0x24 : 0x04);
        EXPECT_EQ(s[74], 0x00);
        EXPECT_EQ(Bytes(s.begin() + 75, s.begin() + 81), Bytes(mac, mac + 6));
        EXPECT_EQ(tail(s, 81), Bytes(40, 0));
    }
}

TEST(WinsParse, ResponsesAndRequestsAreReadWithinTheirLength) {
    // A registration response as a server sends it: the answer holds the name and address.
    Bytes response = wins::positiveQueryResponse(0x1234, "zjcard", 518400, true, kCard);
    // Turns the flags 0x8500 into 0xAD80, which is kResponse with kRegistrationResponse. The
    // record's layout is the same, so the rest of the message can stay.
    response[2] = 0xAD;
    response[3] = 0x80;
    wins::Packet p;
    ASSERT_TRUE(wins::parse(response.data(), response.size(), &p));
    EXPECT_EQ(p.xid, 0x1234);
    EXPECT_EQ(p.flags, 0xAD80);
    EXPECT_EQ(p.answerName, wins::encodeName(wins::netbiosName("zjcard")));
    EXPECT_EQ(p.ttl, 518400u);
    EXPECT_EQ(p.address, kCard);

    const Bytes request = wins::nameRequest(false, 1, "zjcard", kCard);
    // The header still announces an additional record here. parse() does not look at that count,
    // so the cut message is accepted.
    ASSERT_TRUE(wins::parse(request.data(), 50, &p));   // the question alone, as a name query
    EXPECT_EQ(p.question, wins::encodeName(wins::netbiosName("zjcard")));

    // Every cut inside a field the header announces is refused, and never read past.
    for (const Bytes& whole : {response, Bytes(request.begin(), request.begin() + 50)}) {
        // Both messages end exactly with their last announced field, 62 and 50 bytes, so even one
        // byte less must fail.
        for (size_t n = 0; n < whole.size(); ++n) {
            Bytes cut(whole.begin(), whole.begin() + long(n));
            EXPECT_FALSE(wins::parse(cut.data(), cut.size(), &p)) << n;
        }
    }
    // A label length that runs past the end.
    Bytes bad = Bytes(request.begin(), request.begin() + 50);
    // Byte 12 is the length of the first label. With 60 the next label would start at 73, beyond
    // the 50 bytes there are.
    bad[12] = 60;
    EXPECT_FALSE(wins::parse(bad.data(), bad.size(), &p));
}

TEST(WinsParse, QueriesAreToldApartByTheirQuestionType) {
    struct Case {
        const char* name;
        uint16_t flags, type;
        wins::Request kind;
    };
    const Case cases[] = {
        {"name query", 0x0000, 0x20, wins::Request::kNameQuery},
        {"recursive name query", 0x0100, 0x20, wins::Request::kNameQuery},
        {"broadcast name query", 0x0110, 0x20, wins::Request::kNameQuery},
        {"node status", 0x0000, 0x21, wins::Request::kNodeStatus},
        {"node status, recursion desired", 0x0100, 0x21, wins::Request::kNodeStatus},
        {"registration", 0x2900, 0x20, wins::Request::kNone},
        {"authoritative query", 0x0500, 0x20, wins::Request::kNone},
        {"another type", 0x0000, 0x01, wins::Request::kNone},
    };
    for (const Case& c : cases) {
        Bytes m = wins::nameRequest(false, 1, "zjcard", kCard);
        // 50 bytes are the header and the question: 12 + 34 + 4.
        m.resize(50);
        m[2] = uint8_t(c.flags >> 8);
        m[3] = uint8_t(c.flags);
        m[11] = 0;   // no additional record
        // The question's type lies at bytes 46 and 47; its high byte is zero already.
        m[47] = uint8_t(c.type);
        wins::Packet p;
        ASSERT_TRUE(wins::parse(m.data(), m.size(), &p)) << c.name;
        EXPECT_EQ(wins::requestKind(p), c.kind) << c.name;
    }
}

TEST(WinsRefresh, HalfAndFullTtlWithAFloorForShortLeases) {
    struct Case {
        uint32_t ttl;
        uint64_t half, full;
    };
    // The last case, about 16.8 billion milliseconds, no longer fits 32 bits and so checks that
    // the arithmetic is 64 bits wide.
    const Case cases[] = {
        {3600, 1800000, 3600000},
        {3601, 1800500, 3601000},
        {518400, 259200000, 518400000},
        {600, 300000, 600000},      // below the usual 2400 s: still refreshed
        {10, 30000, 60000},         // the floor
        {0x00FFFF00u, 0x00FFFF00ull * 500, 0x00FFFF00ull * 1000},
    };
    for (const Case& c : cases) {
        const wins::Refresh r = wins::refreshTimes(c.ttl);
        EXPECT_EQ(r.halfMs, c.half) << c.ttl;
        EXPECT_EQ(r.fullMs, c.full) << c.ttl;
    }
}

}  // namespace
