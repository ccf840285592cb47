// crc over a descriptor: the same checksum as crcbuf over the same bytes, whatever the
// device's read sizes, and a failing read reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/checksum/checksum.h"
#include "platform/io/io.h"
#include "tests/support/test_host.h"

namespace {

// Serves its bytes at most `step` at a time, then the end; or fails after `failAfter` bytes.
class BytesDevice : public VxwDevice {
public:
    explicit BytesDevice(const char* name) : VxwDevice(name) {}
    VxwDeviceContext* open(const char*, int, int) override {
        at = 0;
        return new VxwDeviceContext(this);
    }
    int close(VxwDeviceContext* c) override {
        delete c;
        return 0;
    }
    int read(VxwDeviceContext*, char* buffer, int length) override {
        if (failAfter >= 0 && at >= size_t(failAfter)) return -1;
        size_t n = std::min({size_t(length), size_t(step), data.size() - at});
        memcpy(buffer, data.data() + at, n);
        at += n;
        return int(n);
    }
    std::vector<uint8_t> data;
    size_t at = 0;
    int step = 1;
    long failAfter = -1;
};

TEST(CrcFile, SameChecksumAsTheBufferWholeAndInAnyReadSize) {
    testsupport::TestHost::get();
    vxwInit();
    static BytesDevice device("/crctest");
    std::mt19937 gen(5);
    device.data.resize(5000);
    for (auto& b : device.data) b = uint8_t(gen() % 4);   // many zero indices
    CrcState whole{};
    crcbuf(device.data.data(), uint32_t(device.data.size()), &whole);
    for (int step : {1, 7, 700, 1024, 8192}) {
        device.step = step;
        device.failAfter = -1;
        int fd = vx::open("/crctest", 0, 0);
        ASSERT_GE(fd, 0);
        CrcState s{};
        EXPECT_EQ(crc(fd, &s), 0) << step;
        EXPECT_EQ(s.checksum, whole.checksum) << step;
        EXPECT_EQ(s.total, whole.total) << step;
        vx::close(fd);
    }
    device.step = 100;
    device.failAfter = 300;
    int fd = vx::open("/crctest", 0, 0);
    CrcState s{};
    EXPECT_EQ(crc(fd, &s), -1);
    EXPECT_EQ(s.total, 300u);
    EXPECT_EQ(crc(fd, nullptr), -1);
    vx::close(fd);
}

}  // namespace
