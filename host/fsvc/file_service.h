// The host's file-service process: carries out the module's file requests on the files of the
// card's state directory. Card storage (card/) and printer storage (printer/) are kept apart.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/seam/module_entry.h"

namespace host {

struct FsvcFaults {
    uint64_t fail_request = 0;        // fail the Nth request from now (0: never)
    uint64_t power_cut_after = 0;     // stop the host after the Nth flash program or erase
    int64_t torn_bytes = -1;          // bytes of that last operation that reach flash (-1: all)
};

struct FsvcStats {
    uint64_t requests[7] = {};        // by operation 1..6
    uint64_t failed = 0;
    uint64_t erases[7] = {};          // cfg0, cfg1, security, image1, image2, stage1, stage2
    uint64_t programs[7] = {};
    uint64_t flash_ops = 0;           // programs and erases since start
    uint64_t mfg_reads = 0;
};

class FileService {
public:
    static constexpr int kPowerCutExit = 75;

    FileService(std::string state_dir, size_t image_cap = 64u << 20);
    ~FileService();
    FileService(const FileService&) = delete;
    FileService& operator=(const FileService&) = delete;

    // Creates the state directory's folders and the erased partition files when missing.
    bool prepare(std::string* error);

    // Serves the module on a thread of its own: waits for the module heap, tells the module
    // where its second view of the heap is, then loops on the wait and reply commands.
    void start(const module_entry_table* module);

    // Carries out one request given in the service's view of the heap.
    void serve(uint32_t* record);

    // The service's view of the heap: app addresses are valid pointers into it.
    void setView(uintptr_t app_base, size_t size);
    uintptr_t appBase() const { return app_base_; }

    void setFaults(const FsvcFaults& faults);
    // Tests: runs on the service's thread before each request is carried out.
    void setBeforeServe(std::function<void()> hook);
    FsvcStats stats();
    std::string statsText();
    void flush();

private:
    struct Device;
    struct Open {
        Device* device = nullptr;
        int fd = -1;
        uint64_t position = 0;
    };

    void run(const module_entry_table* module);
    bool inView(uint32_t addr, size_t len) const;
    void* ptr(uint32_t addr) const { return reinterpret_cast<void*>(uintptr_t(addr)); }
    int doOpen(uint32_t name, uint32_t flags, int* err);
    int doClose(uint32_t fd, int* err);
    int doIoctl(uint32_t fd, uint32_t cmd, uint32_t arg, int* err);
    int doRead(uint32_t fd, uint32_t buf, uint32_t count, int* err);
    int doSeek(uint32_t fd, int32_t offset, uint32_t origin, int* err);
    int flashIo(Open& o, uint32_t cmd, uint32_t arg, int* err);
    int nvramIo(Open& o, uint32_t cmd, uint32_t arg, int* err);
    // Carries out a flash program or erase, counted and with the power-cut fault: 0, or the
    // firmware's error number when it did not reach the disk whole.
    int flashOp(Device& d, bool erase, uint64_t offset, const uint8_t* data, size_t len);
    // Counts a flash operation; true when the power-cut fault falls on it, with the bytes
    // that reach the disk in *reach.
    bool countFlashOp(Device& d, bool erase, size_t len, size_t* reach);
    [[noreturn]] void powerCut(const Device& d, size_t written, size_t len);
    void logFailure(const Device& d, const char* what, int err);
    Open* lookup(uint32_t fd);

    std::string dir_;
    size_t image_cap_;
    std::vector<Device> devices_;
    std::vector<Open> open_;
    uintptr_t app_base_ = 0;
    size_t app_size_ = 0;
    std::mutex mutex_;
    FsvcFaults faults_;
    std::function<void()> before_serve_;
    uint64_t request_count_ = 0;
    uint64_t flash_count_ = 0;
    FsvcStats stats_;
    std::thread thread_;
};

}  // namespace host
