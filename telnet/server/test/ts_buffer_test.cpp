// The telnet ring buffer between the connection's tasks: a writer waits while it is full, a
// reader gets what is there, waits its time-out, and both give up once the buffer is shut.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "telnet/server/ts_buffer.h"

using telnet::cIOBuffer;

namespace {

std::vector<uint8_t> bytes(int n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t(i);
    return v;
}

}  // namespace

TEST(TelnetRingBuffer, HoldsOneSlotLessThanItHasAndKeepsTheOrderAcrossTheWrap) {
    cIOBuffer b;
    std::vector<uint8_t> in = bytes(cIOBuffer::kSlots - 1), out(in.size() + 10);
    ASSERT_EQ(b.queueData(in.data(), int(in.size())), int(in.size()));
    EXPECT_EQ(b.held(), cIOBuffer::kSlots - 1);
    // Half out, half again in: the indexes wrap.
    ASSERT_EQ(b.dequeueData(out.data(), 140, 0, 0), 140);
    ASSERT_EQ(b.queueData(in.data(), 140), 140);
    ASSERT_EQ(b.dequeueData(out.data(), int(out.size()), 0, 0), cIOBuffer::kSlots - 1);
    for (int i = 0; i < cIOBuffer::kSlots - 1 - 140; ++i) ASSERT_EQ(out[size_t(i)], in[size_t(140 + i)]);
    for (int i = 0; i < 140; ++i) ASSERT_EQ(out[size_t(cIOBuffer::kSlots - 1 - 140 + i)], in[size_t(i)]);
}

TEST(TelnetRingBuffer, AFullBufferHoldsTheWriterUntilTheReaderTakes) {
    cIOBuffer b;
    std::vector<uint8_t> in = bytes(cIOBuffer::kSlots - 1 + 50), out(in.size());
    int queued = -1;
    std::thread writer([&] { queued = b.queueData(in.data(), int(in.size())); });
    int taken = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < int(in.size()) && std::chrono::steady_clock::now() < deadline) {
        const int n = b.dequeueData(out.data() + taken, int(in.size()) - taken, 100, 0);
        if (n > 0) taken += n;
    }
    writer.join();
    EXPECT_EQ(queued, int(in.size()));
    ASSERT_EQ(taken, int(in.size()));
    EXPECT_EQ(out, in);
}

TEST(TelnetRingBuffer, AnEmptyReadTimesOutAndAShutBufferWakesItsWaiters) {
    cIOBuffer b;
    uint8_t byte = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(b.dequeueData(&byte, 1, 150, 0), cIOBuffer::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(140));
    // A reader without a time-out and a writer on a full buffer both end at the shut.
    std::vector<uint8_t> full = bytes(cIOBuffer::kSlots + 5);
    int read = -1, queued = -1;
    std::thread reader([&] { read = b.dequeueData(&byte, 1, -1, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b.shut();
    reader.join();
    EXPECT_EQ(read, 0);
    b.reset();
    std::thread writer([&] { queued = b.queueData(full.data(), int(full.size())); });
    while (b.held() < cIOBuffer::kSlots - 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    b.shut();
    writer.join();
    EXPECT_EQ(queued, cIOBuffer::kSlots - 1);
    // After a reset the buffer is empty and takes bytes again.
    b.reset();
    EXPECT_EQ(b.held(), 0);
    EXPECT_EQ(b.queueData(full.data(), 3), 3);
}
