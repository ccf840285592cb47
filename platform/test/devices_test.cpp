// PCI configuration access and interrupt connection through the host's registries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "host/kernel/host_internal.h"
#include "platform/ezj/ezj.h"
#include "tests/support/test_host.h"

namespace {

// Registers model devices and interrupt routines with the host and then uses them through the
// calls the module makes. Configuration writes land in a map that later reads consult, so a value
// can be followed both ways. Interrupts are raised by hand and the routine reports back through
// atomics. The last test checks that the CPU lock nests.
TEST(Pci, FindReadAndWriteThroughTheHandle) {
    testsupport::TestHost::get();
    // Static, so the captureless callbacks can reach it and it outlives the test along with the
    // registered model.
    static std::map<int, uint32_t> config;
    host::PciModel model;
    model.vendor = 0x10EC;
    model.device = 0x8139;
    model.vector = 42;
    model.bars[1] = 0x1000;
    model.config_read = [](int offset, int width) {
        uint32_t v = config[offset];
        // Width 2 masks with 0xFFFF and turns 0xDEADBEEF into 0xBEEF. Width 4 is kept apart
        // because shifting a 32-bit value by 32 is undefined.
        return width == 4 ? v : v & ((1u << (8 * width)) - 1);
    };
    model.config_write = [](int offset, int, uint32_t value) { config[offset] = value; };
    host::registerPci(model);

    int bus = -1, dev = -1, fn = -1;
    ASSERT_EQ(pciFindDevice(0x10EC, 0x8139, 0, &bus, &dev, &fn), 0);
    EXPECT_EQ(pciFindDevice(0x10EC, 0x9999, 0, &bus, &dev, &fn), -1);
    EXPECT_EQ(pciGetBaseAddress(bus, 1), 0x1000u);
    EXPECT_EQ(pciGetVector(bus), 42);
    EXPECT_EQ(pciConfigOutLong(bus, dev, fn, 0x10, 0xDEADBEEF), 0);
    uint32_t l = 0;
    uint16_t w = 0;
    EXPECT_EQ(pciConfigInLong(bus, dev, fn, 0x10, &l), 0);
    EXPECT_EQ(l, 0xDEADBEEFu);
    EXPECT_EQ(pciConfigInWord(bus, dev, fn, 0x10, &w), 0);
    EXPECT_EQ(w, 0xBEEF);
}

TEST(Interrupts, ConnectedRoutineRunsInInterruptContext) {
    testsupport::TestHost::get();
    static std::atomic<int> runs{0}, inContext{0};
    auto isr = [](void* arg) {
        EXPECT_EQ(arg, reinterpret_cast<void*>(7));
        inContext = ezjIntContext();
        ++runs;
    };
    ASSERT_EQ(intConnect(33, isr, reinterpret_cast<void*>(7)), 0);
    EXPECT_EQ(ezjIntContext(), 0);
    host::raiseInterrupt(33);
    // The routine may run on another thread, so the test polls for up to 200 times 5 ms, one
    // second.
    for (int i = 0; i < 200 && runs == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_NE(inContext.load(), 0);
    EXPECT_EQ(ezjIntClear(33, isr, reinterpret_cast<void*>(7)), 0);
    // The first clear removed the connection, so the same arguments no longer match anything.
    EXPECT_EQ(ezjIntClear(33, isr, reinterpret_cast<void*>(7)), -1);
}

TEST(Interrupts, NestedIntLockMasksOnlyOnce) {
    testsupport::TestHost::get();
    uint32_t outer = intLock();
    uint32_t inner = intLock();
    // An inner result of 0 records that the lock was already held, so handing it back changes
    // nothing; the outer value is what releases the lock.
    EXPECT_EQ(inner, 0u);
    EXPECT_TRUE(ezjCpuLocked());
    intUnlock(inner);
    EXPECT_TRUE(ezjCpuLocked());
    intUnlock(outer);
    EXPECT_FALSE(ezjCpuLocked());
}

}  // namespace
