// The request protocol of the file-service channel.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/kernel/host_api.h"
#include "platform/storage/storage.h"
#include "tests/support/test_host.h"

namespace {

// Drives the file-service channel from both ends: through the open, close and ioctl calls, through
// request records built by hand, and through the persistent-storage calls that sit on top. The
// first tests pin down how a heap address becomes the service's address and which addresses are
// refused; the later ones look at errors, overlapping requesters and a requester deleted in
// mid-request. Each test fetches the host before its first request. Faults and the serve hook live
// on that host, so the tests that set them clear them again before they go on.
TEST(FsvcChannel, TheServiceSeesTheHeapAtAnotherAddress) {
    auto& host = testsupport::TestHost::get();
    // The first request also waits until the service has mapped its view.
    int fd = zjiAppOpen("/dev/rdsk_zji_cfg0", 2, 0);
    ASSERT_GE(fd, 0) << "errno " << errno << " " << host.console();
    EXPECT_EQ(zjiAppClose(fd), 0);
    EXPECT_NE(g_app_mPtr, 0u);
    EXPECT_NE(g_app_mPtr, g_mPtr);
    EXPECT_EQ(host.fsvc().appBase(), g_app_mPtr);
    void* p = cacheDmaMalloc(64);
    // The translation keeps the offset into the heap and changes the base: with g_mPtr 0x1000 and
    // g_app_mPtr 0x9000, a block at 0x1040 becomes 0x9040.
    EXPECT_EQ(kifAppTranslate(p, 64), uint32_t(reinterpret_cast<uintptr_t>(p)) - g_mPtr + g_app_mPtr);
    int onStack = 0;
    // Zero is the answer for an address that has no counterpart in the service's view, such as one
    // on the stack or null.
    EXPECT_EQ(kifAppTranslate(&onStack, sizeof onStack), 0u);
    EXPECT_EQ(kifAppTranslate(nullptr, 0), 0u);
    cacheDmaFree(p);
}

TEST(FsvcChannel, UnknownDeviceAndBadDescriptor) {
    testsupport::TestHost::get();
    errno = 0;
    EXPECT_EQ(zjiAppOpen("/dev/nothing", 2, 0), -1);
    EXPECT_EQ(errno, FSVC_ENOENT);
    EXPECT_EQ(zjiAppClose(999), -1);
    EXPECT_EQ(errno, FSVC_EBADF);
    EXPECT_EQ(zjiAppOpen(nullptr, 0, 0), -1);
}

TEST(FsvcChannel, AnIoctlArgumentOutsideTheHeapIsRefusedByTheModule) {
    testsupport::TestHost::get();
    int fd = zjiAppOpen("/dev/rdsk_zji_cfg0", 2, 0);
    ASSERT_GE(fd, 0);
    // The record itself is on the stack, so its address cannot be translated; the buffer field
    // inside it does not matter here.
    uint32_t record[3] = {0, 512, 0};
    errno = 0;
    EXPECT_EQ(zjiAppIoctl(fd, RDSK_ZJI_CFG_READ, record), -1);
    EXPECT_EQ(errno, FSVC_EFAULT);
    zjiAppClose(fd);
}

TEST(FsvcChannel, ARequestPointingOutsideTheHeapIsRefusedByTheService) {
    auto& host = testsupport::TestHost::get();
    int fd = zjiAppOpen("/dev/rdsk_zji_cfg0", 2, 0);
    ASSERT_GE(fd, 0);
    auto* record = static_cast<uint32_t*>(cacheDmaMalloc(12));
    // zjiAppIoctl checks its argument before sending, so the request is written by hand and passed
    // to kifAppRequest; that way the service's own check is the one that answers.
    auto* request = static_cast<uint32_t*>(cacheDmaMalloc(FSVC_RECORD_BYTES));
    struct Row {
        const char* name;
        uint32_t buffer;
        uint32_t count;
    };
    // The record's own address is valid for the service, which leaves the buffer address in
    // record[2] as the one thing wrong with the request.
    uint32_t inside = kifAppTranslate(record, 12);
    // The third row starts inside the heap, 256 bytes before its end, and asks for 512, so a check
    // of the start address alone would let it through.
    const Row rows[] = {
        {"buffer below the heap", g_app_mPtr - 4096, 512},
        {"buffer past the heap", g_app_mPtr + g_heap_size, 512},
        {"buffer running off the end", g_app_mPtr + g_heap_size - 256, 512},
        {"module's own address", g_mPtr + 4096, 512},
    };
    for (const Row& r : rows) {
        // Where the two views lie is not fixed, so the module's own address may happen to fall
        // inside the service's view. Such a row would be a valid request and is passed over.
        if (r.buffer >= g_app_mPtr && r.buffer + r.count <= g_app_mPtr + g_heap_size) continue;
        record[0] = 0;
        record[1] = r.count;
        record[2] = r.buffer;
        // The answer comes back in the same record, in words 1 and 2, so the record is cleared and
        // filled again for each row; an old answer cannot pass for a new one.
        memset(request, 0, FSVC_RECORD_BYTES);
        request[0] = FSVC_IOCTL;
        request[3] = uint32_t(fd);
        request[4] = RDSK_ZJI_CFG_READ;
        request[5] = inside;
        // Zero here says that the exchange took place. The outcome of the ioctl is in the record:
        // the result in word 1, the error in word 2.
        ASSERT_EQ(kifAppRequest(request), 0);
        EXPECT_EQ(int32_t(request[1]), -1) << r.name;
        EXPECT_EQ(request[2], uint32_t(FSVC_EFAULT)) << r.name;
    }
    (void)host;
    cacheDmaFree(record);
    cacheDmaFree(request);
    zjiAppClose(fd);
}

TEST(FsvcChannel, ReadIntoAStackBufferGoesThroughTheHeap) {
    auto& host = testsupport::TestHost::get();
    uint8_t block[512];
    memset(block, 0x3C, sizeof block);
    ASSERT_EQ(ezjPersistentStorageWrite(0, 0x400, block, sizeof block), 512);
    uint8_t back[512] = {};
    ASSERT_EQ(ezjPersistentStorageRead(0, 0x400, back, sizeof back), 512);
    EXPECT_EQ(memcmp(block, back, sizeof block), 0);
    // The file on the host is checked as well, because a write and a read that both used the same
    // wrong offset would still agree with each other.
    EXPECT_EQ(host.readState("card/flash/cfg0.bin", 0x400, 512),
              std::string(reinterpret_cast<char*>(block), 512));
}

TEST(FsvcChannel, FailedRequestLeavesItsErrorInErrno) {
    auto& host = testsupport::TestHost::get();
    host::FsvcFaults f;
    // Request 1 is the next one sent, which is the open itself.
    f.fail_request = 1;
    host.fsvc().setFaults(f);
    errno = 0;
    EXPECT_EQ(zjiAppOpen("/dev/rdsk_zji_cfg0", 2, 0), -1);
    EXPECT_EQ(errno, FSVC_EIO);
    host.fsvc().setFaults({});
    int fd = zjiAppOpen("/dev/rdsk_zji_cfg0", 2, 0);
    EXPECT_GE(fd, 0);
    zjiAppClose(fd);
}

// Requesters overlap: each must get its own answer, never the one meant for another.
TEST(FsvcChannel, ConcurrentRequestersEachGetTheirOwnAnswer) {
    testsupport::TestHost::get();
    constexpr int kThreads = 8, kRounds = 100, kBlock = 512;   // whole pages
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The counters
        // need no lock: each thread touches its own element and they are read after the joins.
        threads.emplace_back([t, &wrong] {
            uint8_t block[kBlock], back[kBlock];
            for (int round = 0; round < kRounds; ++round) {
                // In the same round neighbouring threads differ by 31, so a block answered to the
                // wrong requester shows up in the compare.
                memset(block, (t * 31 + round) & 0xff, sizeof block);
                const uint32_t offset = 0x2000 + uint32_t(t) * kBlock;
                if (ezjPersistentStorageWrite(0, offset, block, kBlock) != kBlock ||
                    ezjPersistentStorageRead(0, offset, back, kBlock) != kBlock ||
                    memcmp(block, back, kBlock) != 0)
                    ++wrong[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "requester " << t;
}

// A task deleted while the service works on its request dies only once it has its answer:
// its record and buffers stay valid, and the channel serves the next requester.
TEST(FsvcChannel, ATaskDeletedInTheMiddleOfARequestLeavesTheChannelWorking) {
    auto& host = testsupport::TestHost::get();
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, open = false;
    };
    // Static, so that the hook reaches it without a capture and it outlives the test body if an
    // assertion returns early while the service still waits.
    static Gate gate;
    host.fsvc().setBeforeServe([] {
        std::unique_lock<std::mutex> lk(gate.m);
        gate.entered = true;
        gate.cv.notify_all();
        // Waiting gives up the mutex, which lets the test see entered and later set open.
        gate.cv.wait(lk, [] { return gate.open; });
    });
    int tid = host_task_start("tFsvcVictim", 10, 0, [](void*) {
        uint8_t block[512];   // on the task's stack: the request goes through a heap copy
        ezjPersistentStorageRead(0, 0, block, sizeof block);
    }, nullptr);
    ASSERT_GT(tid, 0);
    {
        std::unique_lock<std::mutex> lk(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lk, std::chrono::seconds(10), [] { return gate.entered; }));
    }
    EXPECT_EQ(host_task_kill(tid), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // time to die, were it able
    EXPECT_EQ(host_task_alive(tid), 1) << "died while the service holds its request";
    host.fsvc().setBeforeServe(nullptr);
    {
        // The flag changes under the mutex, so the notification cannot fall between the waiter's
        // check and its sleep.
        std::lock_guard<std::mutex> lk(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    // Polls for at least 5 seconds in all (500 times 10 ms) before the check below decides.
    for (int i = 0; i < 500 && host_task_alive(tid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(host_task_alive(tid), 0) << "the deletion took effect after the answer";
    // The next requester is served: the requester lock was given back. (A stuck requester is
    // left behind, not waited for.)
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> next = result->get_future();
    std::thread([result] {
        uint8_t block[512];
        result->set_value(ezjPersistentStorageRead(0, 0, block, sizeof block));
    }).detach();
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the channel is stuck";
    EXPECT_EQ(next.get(), 512);
}

}  // namespace
