// A flash in memory under the file system, with the power cut of the card's host: the Nth
// program or erase stops after some of its bytes and nothing after it happens.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "config/sfs/sfs_volume.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace sfstest {

struct PowerCut {};

struct FlashChip {
    static constexpr uint32_t kSectorSize = 65536;
    static constexpr uint32_t kPage = 512;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(3 * kSectorSize, 0xFF);   // two file sectors, security
    long operations = 0;
    long cutAt = 0;    // 0: never
    long torn = -1;    // bytes of the cut operation that land; -1 all
    bool failWrites = false;

    sfs::Geometry geometry() const { return sfs::Geometry{2, kSectorSize, 0, kPage, 1}; }
    // Counts the operation; true when it is the one cut.
    bool count() { return ++operations == cutAt; }
};

class MemoryFlash : public sfs::Flash {
public:
    explicit MemoryFlash(FlashChip& chip) : sfs::Flash(chip.geometry()), chip_(chip) {}

protected:
    int rawRead(uint32_t address, void* buffer, uint32_t count) override {
        if (uint64_t(address) + count > chip_.bytes.size()) return -1;
        memcpy(buffer, chip_.bytes.data() + address, count);
        return 0;
    }
    int rawWrite(uint32_t address, const void* buffer, uint32_t count) override {
        if (chip_.failWrites || address % FlashChip::kPage) return -1;
        uint32_t length = (count + FlashChip::kPage - 1) / FlashChip::kPage * FlashChip::kPage;
        if (uint64_t(address) + length > chip_.bytes.size()) return -1;
        std::vector<uint8_t> page(length, 0);   // the last page is filled with zeros
        memcpy(page.data(), buffer, count);
        return land(address, page.data(), length);
    }
    int rawErase(uint32_t address) override {
        if (address % FlashChip::kSectorSize) return -1;
        std::vector<uint8_t> erased(FlashChip::kSectorSize, 0xFF);
        return land(address, erased.data(), FlashChip::kSectorSize);
    }

private:
    int land(uint32_t address, const uint8_t* data, uint32_t length) {
        bool cut = chip_.count();
        uint32_t n = cut && chip_.torn >= 0 ? std::min<uint32_t>(length, uint32_t(chip_.torn)) : length;
        memcpy(chip_.bytes.data() + address, data, n);
        if (cut) throw PowerCut{};
        return 0;
    }
    FlashChip& chip_;
};

// The host and the operating-system layer, once per test program.
inline void boot() {
    static bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        return taskLibInit() == OK;
    }();
    (void)booted;
}

inline std::unique_ptr<sfs::Volume> mountOn(FlashChip& chip) {
    auto v = std::make_unique<sfs::Volume>(std::make_unique<MemoryFlash>(chip));
    if (v->mount() != 0) return nullptr;
    return v;
}

}  // namespace sfstest
