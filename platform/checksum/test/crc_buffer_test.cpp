// The running checksum: hand vectors, the step counter, and agreement with an independent
// reference over buffers that hit the zero index often.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/checksum/checksum.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One worked case: crcbuf over data, starting from the state in from, must leave exactly expect.
// The starting state lets a case begin in mid-sum.
struct Vector {
    const char* name;
    Bytes data;
    CrcState from;
    CrcState expect;
};

// Worked by hand from the procedure: index = (checksum >> 24) ^ byte, a zero index takes the
// step counter, checksum = (checksum << 8) ^ crctab[index].
const Vector kVectors[] = {
    {"one zero byte from a fresh state", {0x00}, {0, 0, 0}, {0x7FFFFFFF, 1, 1}},
    {"one byte indexing entry 1", {0x01}, {0, 0, 0}, {0x77073096, 1, 0}},
    // 0x7F meets the top byte of 0x7FFFFFFF: index 0 again, now taking step 1.
    {"two zero indices in a row", {0x00, 0x7F}, {0, 0, 0}, {0x88F8CF96, 2, 2}},
    {"a stale step is restarted by a fresh state", {0x00}, {0, 0, 77}, {0x7FFFFFFF, 1, 1}},
    {"a running sum keeps its step", {0x00}, {0, 5, 3}, {0x990951BA, 6, 4}},
    {"the step wraps from 255 to 0", {0x00}, {0, 9, 255}, {0x2D02EF8D, 10, 0}},
    {"text 123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, {0, 0, 0},
     {0xFC9E4DC1, 9, 0}},
    {"four 0xFF bytes", {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0}, {0x53F2F62D, 4, 0}},
};

// Each case works on a copy of its starting state, since crcbuf updates the state in place. A
// checksum of 0 alone does not restart the step: from {0, 5, 3} a zero byte takes entry 3 and
// leaves step 4.
TEST(CrcBuffer, HandVectors) {
    for (const Vector& v : kVectors) {
        CrcState s = v.from;
        EXPECT_EQ(crcbuf(v.data.data(), uint32_t(v.data.size()), &s), 0) << v.name;
        EXPECT_EQ(s.checksum, v.expect.checksum) << v.name;
        EXPECT_EQ(s.total, v.expect.total) << v.name;
        EXPECT_EQ(s.step, v.expect.step) << v.name;
    }
}

// Entry 0 is reached only by a zero index while the step is 0, as with the first zero byte of a
// fresh state.
TEST(CrcBuffer, TableEntries) {
    EXPECT_EQ(crctab[0], 0x7FFFFFFFu);
    EXPECT_EQ(crctab[1], 0x77073096u);
    EXPECT_EQ(crctab[2], 0xEE0E612Cu);
    EXPECT_EQ(crctab[3], 0x990951BAu);
    EXPECT_EQ(crctab[255], 0x2D02EF8Du);
}

// The length is tested before the pointers, so a null buffer of length 0 also gives 1, not -1.
TEST(CrcBuffer, EmptyBufferReturnsOneAndChangesNothing) {
    CrcState s{0x12345678, 40, 9};
    uint8_t byte = 0;
    EXPECT_EQ(crcbuf(&byte, 0, &s), 1);
    EXPECT_EQ(crcbuf(nullptr, 0, &s), 1);
    EXPECT_EQ(s.checksum, 0x12345678u);
    EXPECT_EQ(s.total, 40u);
    EXPECT_EQ(s.step, 9u);
}

// Length 1 is needed here: with 0 the call would return 1 before it looks at the pointers.
TEST(CrcBuffer, NullArgumentsAreRefused) {
    CrcState s{};
    uint8_t byte = 0;
    EXPECT_EQ(crcbuf(nullptr, 1, &s), -1);
    EXPECT_EQ(crcbuf(&byte, 1, nullptr), -1);
}

// Every byte chosen so that the table index is zero: the step counter takes over each time and
// runs through several wraps.
Bytes zeroIndexBytes(size_t count) {
    // The byte equal to the checksum's top byte makes the index zero. From a fresh state: 0x00
    // gives 0x7FFFFFFF, so 0x7F follows and gives 0x88F8CF96, so 0x88 follows.
    Bytes out;
    CrcState s{};
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = uint8_t(s.checksum >> 24);
        out.push_back(b);
        crcbuf(&b, 1, &s);
    }
    return out;
}

// A fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(count);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

// One state is carried through all calls, and the last call takes what is left: 700 bytes by 3
// make 233 full calls and one of 1 byte. The chunk must not be 0, or the loop would not advance.
CrcState sumInChunks(const Bytes& data, size_t chunk) {
    CrcState s{};
    for (size_t at = 0; at < data.size(); at += chunk) {
        size_t n = std::min(chunk, data.size() - at);
        crcbuf(data.data() + at, uint32_t(n), &s);
    }
    return s;
}

// Hands the data to the Python script through a temporary file and returns what it prints. The
// file is closed before the script starts, so that buffered bytes are on disk, and removed only
// after pclose has waited for the script to end. If nothing is printed the text is empty and the
// comparison fails.
std::string referenceSum(const Bytes& data, size_t chunk) {
    char path[] = "/tmp/crcref.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string command = std::string("/usr/bin/python3 " CRC_TEST_DIR "/crc_reference.py ") +
                          path + " " + std::to_string(chunk);
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char line[128];
    while (p && fgets(line, sizeof line, p)) out += line;
    if (p) pclose(p);
    remove(path);
    return out;
}

// Must match the script's output to the character, newline included: {0x7FFFFFFF, 1, 1} becomes
// "7fffffff 1 1".
std::string formatted(const CrcState& s) {
    char text[64];
    snprintf(text, sizeof text, "%08x %x %x\n", s.checksum, s.total, s.step);
    return text;
}

TEST(CrcBuffer, AgreesWithIndependentReference) {
    struct Case {
        const char* name;
        Bytes data;
        size_t chunk;
    };
    Bytes allValues(256);
    for (int i = 0; i < 256; ++i) allValues[size_t(i)] = uint8_t(i);
    const Case cases[] = {
        {"every byte value", allValues, 256},
        {"zero index 700 times, one call", zeroIndexBytes(700), 700},
        {"zero index 700 times, 3-byte calls", zeroIndexBytes(700), 3},
        {"random 64 KiB, 1024-byte calls", randomBytes(65536, 7), 1024},
        {"random 5000 bytes, one call", randomBytes(5000, 11), 5000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatted(sumInChunks(c.data, c.chunk)), referenceSum(c.data, c.chunk)) << c.name;
    }
}

// Seams run 1, 38, up to 297, so neither part is empty. The second call must go on with the step
// the first one left; its total is no longer 0, so nothing restarts.
TEST(CrcBuffer, SplitAnywhereGivesTheWholeSum) {
    Bytes data = zeroIndexBytes(300);
    CrcState whole = sumInChunks(data, data.size());
    for (size_t seam = 1; seam < data.size(); seam += 37) {
        CrcState s{};
        crcbuf(data.data(), uint32_t(seam), &s);
        crcbuf(data.data() + seam, uint32_t(data.size() - seam), &s);
        EXPECT_EQ(s.checksum, whole.checksum) << "seam " << seam;
    }
}

// Each user's step counter is its own: checksums made at the same time in several tasks match
// the one made alone.
TEST(CrcBuffer, ConcurrentUsersGetTheirOwnChecksums) {
    Bytes data = zeroIndexBytes(2000);
    CrcState alone = sumInChunks(data, 16);
    constexpr int kThreads = 4;
    // Sized before the threads start, so each one writes only its own element and the vector never
    // reallocates under them.
    std::vector<CrcState> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) results[size_t(t)] = sumInChunks(data, 16);
        });
    }
    for (auto& th : threads) th.join();
    for (const CrcState& r : results) {
        EXPECT_EQ(r.checksum, alone.checksum);
        EXPECT_EQ(r.step, alone.step);
    }
}

}  // namespace
