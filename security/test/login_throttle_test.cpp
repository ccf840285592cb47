// The per-address slow-down of wrong administrator passwords.
#include "security/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using security::Login;

vx::sockaddr_storage ipv4(uint8_t last) {
    vx::sockaddr_storage s{};
    vx::sockaddr_in in{};
    in.sin_len = sizeof in;
    in.sin_family = vx::AF_INET;
    const uint8_t a[4] = {10, 0, 0, last};
    std::memcpy(&in.sin_addr, a, 4);
    std::memcpy(&s, &in, sizeof in);
    return s;
}

vx::sockaddr_storage mapped(uint8_t last) {
    vx::sockaddr_storage s{};
    vx::sockaddr_in6 in6{};
    in6.sin6_len = sizeof in6;
    in6.sin6_family = vx::AF_INET6;
    const uint8_t a[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, last};
    std::memcpy(in6.sin6_addr.s6_addr, a, 16);
    std::memcpy(&s, &in6, sizeof in6);
    return s;
}

class LoginThrottle : public ::testing::Test {
protected:
    void SetUp() override { security::loginThrottleClear(); }
};

TEST_F(LoginThrottle, WrongPasswordsWaitLongerEachTimeAndOnlyTheirAddress) {
    const auto guesser = ipv4(7), admin = ipv4(8);
    EXPECT_EQ(security::loginCheck(guesser, "nope", "secret"), Login::kRefused);
    // Even the right password is not compared during the wait, from the same address
    // (also written as an IPv4-mapped IPv6 address), while any other address goes through.
    EXPECT_EQ(security::loginCheck(guesser, "secret", "secret"), Login::kTooSoon);
    EXPECT_EQ(security::loginCheck(mapped(7), "secret", "secret"), Login::kTooSoon);
    EXPECT_EQ(security::loginCheck(admin, "secret", "secret"), Login::kAccepted);
    const uint32_t first = security::loginWaitMs(guesser);
    EXPECT_GT(first, 500u);
    EXPECT_LE(first, 1000u);
    // The blocking form waits its turn; the second wrong password doubles the wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(security::loginCheckWaiting(guesser, "again", "secret"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(first - 50));
    EXPECT_GT(security::loginWaitMs(guesser), 1500u);
    // The right password after the wait is accepted and ends the run of failures.
    EXPECT_TRUE(security::loginCheckWaiting(guesser, "secret", "secret"));
    EXPECT_EQ(security::loginWaitMs(guesser), 0u);
    EXPECT_EQ(security::loginCheck(guesser, "nope", "secret"), Login::kRefused);
    EXPECT_LE(security::loginWaitMs(guesser), 1000u) << "the run started again";
}

TEST_F(LoginThrottle, ComparesWholePasswords) {
    const struct {
        const char *given, *stored;
        bool same;
    } rows[] = {{"secret", "secret", true},     {"secre", "secret", false}, {"secrets", "secret", false},
                {"", "secret", false},          {"", "", true},             {"Secret", "secret", false},
                {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef", false}};
    uint8_t n = 0;
    for (const auto& r : rows) {
        const Login got = security::loginCheck(ipv4(++n), r.given, r.stored);
        EXPECT_EQ(got, r.same ? Login::kAccepted : Login::kRefused) << r.given << " / " << r.stored;
    }
}

TEST_F(LoginThrottle, ManyAddressesDoNotFreeAWaitingOne) {
    const auto guesser = ipv4(1);
    EXPECT_EQ(security::loginCheck(guesser, "nope", "secret"), Login::kRefused);
    // Addresses that come and go take the places of records whose wait is over first.
    for (int i = 2; i < 200; ++i) security::loginCheck(ipv4(uint8_t(i)), "secret", "secret");
    EXPECT_EQ(security::loginCheck(guesser, "secret", "secret"), Login::kTooSoon);
}

}  // namespace
