// Register access of the board's controllers: each access is one host register call, made
// with interrupts locked so that an interrupt routine never sees a half-done sequence step.
#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

namespace {
constexpr uint32_t kBusAddressMask = 0x0FFFFFFFu;

uint32_t readLocked(uintptr_t address, int width) {
    uint32_t key = intLock();
    uint32_t v = host_reg_read(address, width);
    intUnlock(key);
    return v;
}

void writeLocked(uintptr_t address, int width, uint32_t value) {
    uint32_t key = intLock();
    host_reg_write(address, width, value);
    intUnlock(key);
}
}  // namespace

extern "C" {

uint8_t regRead8(uintptr_t base, uint32_t offset) {
    return static_cast<uint8_t>(readLocked(base + offset, 1));
}
uint16_t regRead16(uintptr_t base, uint32_t offset) {
    return static_cast<uint16_t>(readLocked(base + offset, 2));
}
uint32_t regRead32(uintptr_t base, uint32_t offset) { return readLocked(base + offset, 4); }
void regWrite8(uintptr_t base, uint32_t offset, uint8_t value) { writeLocked(base + offset, 1, value); }
void regWrite16(uintptr_t base, uint32_t offset, uint16_t value) {
    writeLocked(base + offset, 2, value);
}
void regWrite32(uintptr_t base, uint32_t offset, uint32_t value) {
    writeLocked(base + offset, 4, value);
}

uint32_t ezjDmaBusAddress(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) & kBusAddressMask;
}

int intEnable(int) { return 0; }
int intDisable(int) { return 0; }

}  // extern "C"
