// The announcement agent's assessment request: its header, its elements and their order.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "discovery/agent/agent_request.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shifts the bytes together, so the result does not depend on the host's byte order. The four
// bytes from at must lie inside b.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The elements after the header: (type, format, value).
std::vector<std::tuple<int, int, std::string>> elements(const Bytes& b) {
    std::vector<std::tuple<int, int, std::string>> out;
    for (size_t at = zkdap::kHeaderBytes; at + 4 <= b.size();) {
        // The length is little-endian and leaves out the four bytes before the value: "NQX34cd56"
        // gives n = 9, and the next element starts 13 bytes on.
        const size_t n = b[at + 2] | size_t(b[at + 3]) << 8;
        out.emplace_back(b[at], b[at + 1], std::string(b.begin() + long(at + 4), b.begin() + long(at + 4 + n)));
        at += 4 + n;
    }
    return out;
}

// Both optional parts are present here, so a test only has to switch off or alter what it checks.
zkdap::Identity identity() {
    zkdap::Identity id;
    id.product = "ZK LaserPrinter 9000";
    id.mac = "0012AB34CD56";
    id.local = "10.77.0.2";
    id.serial = "ZK00012345";
    id.haveHost = true;
    id.host = "NQX34cd56";
    id.haveDigest = true;
    id.digest = zkdap::passwordDigest("abc");
    return id;
}

TEST(AgentRequest, HeaderAndElementsInOrder) {
    Bytes r;
    ASSERT_TRUE(zkdap::buildRequest(identity(), &r));
    EXPECT_EQ(r[0], 1);
    // The OR is zero only if all three bytes are zero.
    EXPECT_EQ(r[1] | r[2] | r[3], 0);
    EXPECT_EQ(le32(r, 8), r.size());
    Bytes zeroed = r;
    // The CRC covers the whole request with its own field, bytes 4 to 7, taken as zero, so the
    // check needs a cleared copy.
    std::fill(zeroed.begin() + 4, zeroed.begin() + 8, 0);
    EXPECT_EQ(le32(r, 4), zkdap::crc32Of(zeroed.data(), zeroed.size()));
    const auto e = elements(r);
    ASSERT_EQ(e.size(), 6u);
    const int types[] = {0xF9, 0x01, 0x02, 0x04, 0x06, 0x56};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(std::get<0>(e[i]), types[i]);
        // Only the leading product element has format 3.
        EXPECT_EQ(std::get<1>(e[i]), i == 0 ? 3 : 4);
    }
    EXPECT_EQ(std::get<2>(e[0]), "ZK LaserPrinter 9000");
    EXPECT_EQ(std::get<2>(e[4]), "NQX34cd56");
}

TEST(AgentRequest, TheCrcIsTheIeeeOne) {
    const std::string check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for these nine digits; a wrong polynomial, bit
    // order or final inversion would change it.
    EXPECT_EQ(zkdap::crc32Of(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
}

TEST(AgentRequest, PasswordDigestOfAZeroByteAndThePassword) {
    // printf '\0abc' | sha256sum; an empty password digests the zero byte alone.
    EXPECT_EQ(zkdap::passwordDigest("abc"), "609F3BF43ECB373BB8CC5D6F6B3FCC2F3A007D7E218198CC4EF4BD0D3BD55619");
    EXPECT_EQ(zkdap::passwordDigest(""), "6E339F1941E426DE2DF9F3A66031BBF3E45AAAA2BC129547496BAF570FB79C05");
}

TEST(AgentRequest, LeftOutOrRefusedElements) {
    zkdap::Identity id = identity();
    id.haveHost = false;
    id.haveDigest = false;
    Bytes r;
    ASSERT_TRUE(zkdap::buildRequest(id, &r));
    // Six elements less the host and the digest.
    EXPECT_EQ(elements(r).size(), 4u);
    // Unlike those two, an empty product refuses the whole request.
    id.product.clear();
    EXPECT_FALSE(zkdap::buildRequest(id, &r));
    // No element may end at or beyond byte 288.
    id = identity();
    id.haveDigest = false;
    Bytes fits;
    ASSERT_TRUE(zkdap::buildRequest(id, &fits));
    // Each added host character lengthens the request by one byte, so this padding lands exactly
    // on kRequestBytes, the largest size accepted.
    id.host += std::string(zkdap::kRequestBytes - fits.size(), 'x');
    ASSERT_TRUE(zkdap::buildRequest(id, &r));
    EXPECT_EQ(r.size(), zkdap::kRequestBytes);
    id.host += "x";
    EXPECT_FALSE(zkdap::buildRequest(id, &r));
    std::string text;
    const uint8_t one[] = {0x01};
    EXPECT_FALSE(zkdap::printerText(one, 1, &text));
}

}  // namespace
