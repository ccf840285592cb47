// The secure store over the card's flash file system of the test host: items, free space,
// the file's checksum, and what an opening does with a damaged, old or half-replaced store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/ciphers/ciphers.h"
#include "config/sfs/sfs.h"
#include "platform/checksum/checksum.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "security/sec_store.h"
#include "tests/support/test_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr char kFile[] = "/sfs/security/storage";
constexpr uint32_t kLength = sec::kStoreFileLength;
constexpr uint32_t kPlain = kLength - 97;

Bytes readFile(const char* path) {
    Bytes out;
    int fd = vx::open(path, O_RDONLY_FW, 0);
    if (fd < 0) return out;
    uint8_t buf[4096];
    int n;
    while ((n = vx::read(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    vx::close(fd);
    return out;
}

void writeFile(const char* path, const Bytes& b) {
    int fd = vx::open(path, O_RDWR_FW, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(vx::write(fd, b.data(), b.size()), int(b.size()));
    vx::close(fd);
}

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

Bytes item(uint32_t tag) {
    uint8_t* data = nullptr;
    int n = getSecStoreDataObject(tag, &data);
    if (n <= 0) return {};
    return Bytes(data, data + n);
}

class SecStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        vxwInit();
    }
    void SetUp() override {
        ASSERT_EQ(sfsInit(), 0);
        writeFile(kFile, Bytes(2 * kLength, 0xff));   // an erased area
        secStoreClose();
    }
    void TearDown() override {
        secStoreClose();
        sfsDevDelete();
    }
    void reopen() {
        secStoreClose();
        ASSERT_EQ(createSecStorage1_1(), 0);
    }
};

Bytes copyOf(const Bytes& area, int i) { return Bytes(area.begin() + i * kLength, area.begin() + (i + 1) * kLength); }

bool whole(const Bytes& copy) {
    CrcState s{};
    crcbuf(copy.data() + 17, uint32_t(copy.size() - 17), &s);
    return rd32(copy.data() + 13) == s.checksum && std::string(reinterpret_cast<const char*>(copy.data())) == "SECSTORE_1.1";
}

TEST_F(SecStore, ItemsKeepTheirBytesAndTheFreeSpaceAcrossOpenings) {
    ASSERT_EQ(createSecStorage1_1(), 0);
    const Bytes area = readFile(kFile);
    ASSERT_GE(area.size(), 2 * kLength);
    EXPECT_TRUE(whole(copyOf(area, 0)));

    const int free0 = getSecStoreLenLeft(sec::kTagCert);
    Bytes cert(3000), keys(1200);
    for (size_t i = 0; i < cert.size(); ++i) cert[i] = uint8_t(0x30 + i % 200);
    for (size_t i = 0; i < keys.size(); ++i) keys[i] = uint8_t(0x31 + i % 100);
    ASSERT_EQ(setSecStoreDataObject(sec::kTagCert, uint32_t(cert.size()), cert.data()), 0);
    ASSERT_EQ(setSecStoreDataObject(sec::kTagKeys, uint32_t(keys.size()), keys.data()), 0);
    // Shrinking gives the bytes back: all items and headers always fill the area.
    ASSERT_EQ(setSecStoreDataObject(sec::kTagKeys, 600, keys.data()), 0);
    int sum = 48;
    for (uint32_t t = 0; t <= 5; ++t) {
        uint8_t* d;
        int n = getSecStoreDataObject(t, &d);
        sum += n == 0 ? 1 : n;
    }
    EXPECT_EQ(uint32_t(sum), kPlain);
    reopen();
    EXPECT_EQ(item(sec::kTagCert), cert);
    EXPECT_EQ(item(sec::kTagKeys), Bytes(keys.begin(), keys.begin() + 600));
    EXPECT_EQ(getSecStoreLenLeft(sec::kTagCert), free0 - 599);   // its own length plus what is free
    // The item area is enciphered: the certificate's bytes are nowhere in the file.
    const Bytes enc = readFile(kFile);
    EXPECT_EQ(std::search(enc.begin(), enc.end(), cert.begin(), cert.begin() + 64), enc.end());
    // An unchanged store is not rewritten at an opening.
    reopen();
    EXPECT_EQ(readFile(kFile), enc);
    // A first byte of zero empties the item; growing past the free space fails and keeps it.
    const uint8_t zero[4] = {0, 1, 2, 3};
    ASSERT_EQ(setSecStoreDataObject(sec::kTagKeys, 4, zero), 0);
    uint8_t* d;
    EXPECT_EQ(getSecStoreDataObject(sec::kTagKeys, &d), 0);
    Bytes huge(kLength, 0x55);
    EXPECT_EQ(setSecStoreDataObject(sec::kTagNewKeys, uint32_t(huge.size()), huge.data()), -1);
    EXPECT_EQ(item(sec::kTagCert), cert);
    // A copy never runs past the caller's buffer.
    uint8_t small[100];
    EXPECT_EQ(secStoreCopyItem(sec::kTagCert, small, sizeof small), -1);
}

TEST_F(SecStore, AWriteCutShortLeavesThePreviousStoreAndADamagedOneIsReplaced) {
    ASSERT_EQ(createSecStorage1_1(), 0);
    const uint8_t first[] = {0x30, 0x82, 0x01, 0x02, 0x03};
    const uint8_t second[] = {0x30, 0x82, 0x09, 0x09};
    ASSERT_EQ(setSecStoreDataObject(sec::kTagCert, sizeof first, first), 0);
    const Bytes before = readFile(kFile);
    ASSERT_EQ(setSecStoreDataObject(sec::kTagCert, sizeof second, second), 0);
    Bytes after = readFile(kFile);
    // Only the older copy was written: the copy of the first certificate is as it was.
    int changed = copyOf(after, 0) != copyOf(before, 0) ? 0 : 1;
    EXPECT_EQ(copyOf(after, 1 - changed), copyOf(before, 1 - changed));
    // That write torn halfway: the opening takes the first certificate's copy.
    Bytes torn = after;
    std::copy(before.begin() + changed * kLength + kLength / 2, before.begin() + (changed + 1) * kLength,
              torn.begin() + changed * kLength + kLength / 2);
    writeFile(kFile, torn);
    reopen();
    EXPECT_EQ(item(sec::kTagCert), Bytes(first, first + sizeof first));
    // Both copies damaged: a new, empty store.
    Bytes bad = readFile(kFile);
    bad[5000] ^= 0x40;
    bad[kLength + 5000] ^= 0x40;
    writeFile(kFile, bad);
    reopen();
    EXPECT_TRUE(item(sec::kTagCert).empty());
    EXPECT_NE(getSecStoreLenLeft(sec::kTagCert), -1);
}

TEST_F(SecStore, AVersionOneStoreIsConvertedWithItsItems) {
    Bytes old(kLength, 0);
    std::memcpy(old.data(), "SECSTORE_1.0", 13);
    uint8_t* area = old.data() + 17;
    uint32_t at = 0;
    const char text[] = "old certificate";
    auto put = [&](uint32_t tag, const uint8_t* data, uint32_t n) {
        for (int i = 0; i < 4; ++i) area[at + i] = uint8_t(tag >> (8 * i));
        for (int i = 0; i < 4; ++i) area[at + 4 + i] = uint8_t(n >> (8 * i));
        std::memcpy(area + at + 8, data, n);
        at += 8 + n;
    };
    const uint8_t empty = 0;
    put(1, &empty, 1);
    put(2, &empty, 1);
    put(3, &empty, 1);
    put(4, reinterpret_cast<const uint8_t*>(text), sizeof text);
    put(5, &empty, 1);
    const uint32_t freeLength = kLength - 17 - at - 8;
    Bytes zeros(freeLength, 0);
    put(0, zeros.data(), freeLength);
    CrcState s{};
    crcbuf(old.data() + 17, kLength - 17, &s);
    for (int i = 0; i < 4; ++i) old[13 + i] = uint8_t(s.checksum >> (8 * i));
    old.resize(2 * kLength, 0xff);
    writeFile(kFile, old);
    ASSERT_EQ(createSecStorage1_1(), 0);
    const Bytes got = item(sec::kTagCert);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data())), text);
    EXPECT_EQ(secStoreSeedChanged(), 1);
    const Bytes file = readFile(kFile);
    EXPECT_TRUE(whole(copyOf(file, 0)) || whole(copyOf(file, 1)));
}

}  // namespace
