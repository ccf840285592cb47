// The protected NVRAM (manufacturing record) and the printer engine's NVRAM area of the card.
// Both devices are opened on first use and kept open.
#include <cstring>
#include <mutex>

#include "platform/storage/storage.h"

namespace {

// Carries reads and writes to two NVRAM devices, one ioctl per transfer. The exported calls choose
// the device, command and leading record word, and NvramDevice::transfer does the rest: it gets
// the descriptor, builds a four-word record in the heap and fills in the data address as the file
// service sees it. Each call gives the requested count on success and -1 on failure.
constexpr uint32_t kEngineDeferred = 0;
constexpr uint32_t kEngineImmediate = 1;

class NvramDevice {
public:
    explicit NvramDevice(const char* name) : name_(name) {}

    int transfer(int command, uint32_t word0, uint32_t offset, void* buffer, uint32_t count,
                 bool toDevice) {
        int fd = descriptor();
        if (fd == -1) return -1;
        auto* rec = static_cast<uint32_t*>(cacheDmaMalloc(16));
        if (!rec) return -1;
        void* heap = buffer;
        void* temp = nullptr;
        // kifAppTranslate yields 0 for an address outside the module heap, so a buffer on a task's
        // stack, such as the seed header in sysGetRandomSeed, travels through a temporary heap
        // block.
        if (!ezjInModuleHeap(buffer, count)) {
            // A zero count still asks for one byte, so that a null result can only mean a failed
            // allocation.
            temp = cacheDmaMalloc(count ? count : 1);
            heap = temp;
        }
        int result = -1;
        if (heap) {
            if (temp && toDevice) memcpy(temp, buffer, count);
            rec[0] = word0;
            rec[1] = offset;
            rec[2] = count;
            rec[3] = kifAppTranslate(heap, count);
            int rc = zjiAppIoctl(fd, command, rec);
            if (rc != -1) {
                // Copying back only after success leaves an outside buffer unchanged when the
                // ioctl fails.
                if (temp && !toDevice) memcpy(buffer, temp, count);
                result = static_cast<int>(count);
            }
        }
        if (temp) cacheDmaFree(temp);
        cacheDmaFree(rec);
        return result;
    }

private:
    int descriptor() {
        // The lock keeps two first callers from both opening the device. It covers the open only,
        // not the ioctl that follows.
        std::lock_guard<std::mutex> lk(mutex_);
        // A failed open leaves fd_ at -1, so the next transfer tries again.
        if (fd_ == -1) fd_ = zjiAppOpen(name_, 2, 0);
        return fd_;
    }

    const char* name_;
    std::mutex mutex_;
    int fd_ = -1;
};

NvramDevice g_prot("/dev/nvram_prot");
NvramDevice g_engine("/dev/nvram_zji");

}  // namespace

extern "C" {

int ezjMfgInfoRead(uint32_t offset, void* buffer, uint32_t count) {
    if (!buffer) return -1;
    return g_prot.transfer(NVRAM_PROT_READ, NVRAM_PROT_MAGIC, offset, buffer, count, false);
}

int ezjMfgInfoWrite(uint32_t offset, const void* buffer, uint32_t count) {
    if (!buffer) return -1;
    // Dropping const is sound because toDevice is true: transfer then never copies into the
    // buffer.
    return g_prot.transfer(NVRAM_PROT_WRITE, NVRAM_PROT_MAGIC, offset, const_cast<void*>(buffer),
                           count, true);
}

int ezjEngineNvramRead(uint32_t offset, void* buffer, uint32_t count) {
    if (!buffer) return -1;
    return g_engine.transfer(NVRAM_ENGINE_READ, 0, offset, buffer, count, false);
}

int ezjEngineNvramWrite(uint32_t offset, const void* buffer, uint32_t count) {
    if (!buffer) return -1;
    return g_engine.transfer(NVRAM_ENGINE_WRITE, kEngineDeferred, offset, const_cast<void*>(buffer),
                             count, true);
}

int ezjEngineNvramWriteImmediate(uint32_t offset, const void* buffer, uint32_t count) {
    if (!buffer) return -1;
    return g_engine.transfer(NVRAM_ENGINE_WRITE, kEngineImmediate, offset,
                             const_cast<void*>(buffer), count, true);
}

}  // extern "C"
