// The backplane front end's data: the stores behind every key of the backplane component and
// the store of the printer's CRC messages.
// Who includes it: printerlink/bp/ and printerlink_init.cpp above it, and the link's tests; other
// folders reach the link through printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace printerlink {

constexpr uint32_t kBpStringStores = 4;   // the string stores have room for four printers

class BpDataMgr {
public:
    explicit BpDataMgr(uint32_t printers) : n_(printers) {}
    // Creates the key catalogue in its order; type is the backplane type (3 always).
    int Register(int type);
    uint32_t printers() const { return n_; }

    // The stores, reached by the data-manager callbacks.
    int get(uint32_t key, void* buffer, uint32_t length, uint32_t index);
    int set(uint32_t key, const void* buffer, uint32_t length, uint32_t index);
    // Adds the stores of a key created later (by Identify or with the CRC store).
    void addUint32(uint32_t key, uint32_t initial);
    void addString(uint32_t key, uint32_t max);

    static int validateAtalkNameStringFunc(uint32_t key, const void* value);
    static int validateBinUint32Func(uint32_t key, const void* value);
    static int validateUint32Func(uint32_t key, const void* value);

private:
    uint32_t n_;
    std::map<uint32_t, std::vector<uint32_t>> u32_;
    struct Text {
        uint32_t max = 0;
        std::vector<std::string> values;
    };
    std::map<uint32_t, Text> strings_;
};

// The 20 most recent CRC messages of each printer and their count.
class BpCrcMgr {
public:
    static constexpr int kRows = 20;
    static constexpr uint32_t kRowBytes = 80;
    explicit BpCrcMgr(uint32_t printers);
    int Register();
    int get(uint32_t key, void* buffer, uint32_t length, uint32_t index);
    int set(uint32_t key, const void* buffer, uint32_t length, uint32_t index);
    // Row k of printer i (diagnostics and tests).
    std::string row(uint32_t index, int k) const;
    static int rowOfKey(uint32_t key);   // -1 when the key is not a row key

    // The line being captured, per printer.
    std::vector<std::string> capture;

private:
    uint32_t n_;
    std::vector<uint32_t> reserved_, messages_;
    std::vector<std::vector<std::string>> rows_;
    bool registering_ = false;
};

extern BpDataMgr* BpDataMgrPtr;
extern BpCrcMgr* BpCrcMgrPtr;

}  // namespace printerlink
