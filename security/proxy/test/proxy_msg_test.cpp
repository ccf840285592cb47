// The proxy's message framing and its address checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/proxy/proxy_msg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how the Reader cuts a byte stream into messages and how address texts and decimal numbers
// are accepted or refused. This helper builds the framing the reader tests feed in: one type byte,
// the length in four bytes with the highest first, then the value. So message(3, "4433") is 3, 0,
// 0, 0, 4 and the four digits, nine bytes in all. The tests need no sockets and share no state.
Bytes message(uint8_t type, const std::string& value) {
    Bytes m{type, uint8_t(value.size() >> 24), uint8_t(value.size() >> 16), uint8_t(value.size() >> 8),
            uint8_t(value.size())};
    m.insert(m.end(), value.begin(), value.end());
    return m;
}

TEST(ProxyReader, MessagesSplitAnywhereOrSeveralInOneRead) {
    Bytes stream = message(1, "server.test");
    // The three messages take 16, 9 and 5 bytes, so the stream is 30 bytes long and the loop tries
    // 31 cuts, from 0 to 30. The last has an empty value and must be complete with its header
    // alone.
    const Bytes second = message(3, "4433"), third = message(101, "");
    stream.insert(stream.end(), second.begin(), second.end());
    stream.insert(stream.end(), third.begin(), third.end());
    // Every split point, the header's inside included, gives the same three messages.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        sproxy::Reader r;
        std::vector<sproxy::Message> got;
        sproxy::Message m;
        // Messages are drained between the two feeds, so a partial one has to survive a kNeedMore.
        r.feed(stream.data(), cut);
        while (r.next(&m) == sproxy::Reader::kMessage) got.push_back(m);
        r.feed(stream.data() + cut, stream.size() - cut);
        while (r.next(&m) == sproxy::Reader::kMessage) got.push_back(m);
        // An assertion rather than an expectation, because the lines below index got.
        ASSERT_EQ(got.size(), 3u) << cut;
        EXPECT_EQ(got[0].type, 1);
        EXPECT_EQ(std::string(got[0].value.begin(), got[0].value.end()), "server.test");
        EXPECT_EQ(std::string(got[1].value.begin(), got[1].value.end()), "4433");
        EXPECT_EQ(got[2].type, 101);
        EXPECT_TRUE(got[2].value.empty());
        EXPECT_EQ(r.held(), 0u);
    }
}

TEST(ProxyReader, ALengthAboveTheLimitIsRefused) {
    sproxy::Reader r;
    const Bytes header{5, 0, 0, 0x53, 0x04};   // 21252
    r.feed(header.data(), header.size());
    sproxy::Message m;
    // Refused from the header alone, before any value byte has come.
    EXPECT_EQ(r.next(&m), sproxy::Reader::kTooLong);
    // The refused header must be gone, since the same reader takes a new one next.
    EXPECT_EQ(r.held(), 0u);
    const Bytes most{5, 0, 0, 0x53, 0x03};     // 21251 waits for its value
    r.feed(most.data(), most.size());
    EXPECT_EQ(r.next(&m), sproxy::Reader::kNeedMore);
}

TEST(ProxyAddress, NumericAddressesWithOptionalPrefixAndTheCardsOwnRefused) {
    sproxy::OwnAddresses own;
    // Put into network order, as a socket address holds it.
    own.ipv4 = vx::htonl(0x0A4D0002);   // 10.77.0.2
    std::array<uint8_t, 16> mine{};
    mine[0] = 0xfd;
    mine[15] = 2;
    own.ipv6.push_back(mine);
    struct Case {
        const char* text;
        bool parses, valid;
    } cases[] = {
        {"10.77.0.1", true, true},      {"10.77.0.1/24", true, true},   {"10.77.0.1/33", false, false},
        {"10.77.0.1/", false, false},   {"10.77.0.1/0024", false, false}, {"0.0.0.0", true, false},
        {"255.255.255.255", true, false}, {"224.0.0.251", true, false}, {"10.77.0.2", true, false},
        {"fd00::1/64", true, true},     {"fd00::1/129", false, false},  {"::", true, false},
        {"::1", true, false},           {"ff02::1", true, false},       {"fd00::2", true, false},
        {"server.test", false, false},  {"", false, false},
    };
    for (const Case& c : cases) {
        vx::sockaddr_storage a{};
        EXPECT_EQ(sproxy::verifyAddress(c.text, &a), c.parses) << c.text;
        if (c.parses) EXPECT_EQ(sproxy::validAddress(a, own), c.valid) << c.text;
    }
    vx::sockaddr_storage a{};
    EXPECT_FALSE(sproxy::verifyAddress(std::string(65, '1'), &a));
}

TEST(ProxyDecimal, PortsAndTimes) {
    uint64_t v = 0;
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    EXPECT_TRUE(sproxy::parseDecimal(bytes("65535"), 65535, &v));
    EXPECT_EQ(v, 65535u);
    // Zero is refused as well, so the accepted range runs from 1 to the limit, inclusive as 65535
    // above shows.
    for (const char* bad : {"0", "65536", "", "12a", "-1"}) EXPECT_FALSE(sproxy::parseDecimal(bytes(bad), 65535, &v)) << bad;
}

}  // namespace
