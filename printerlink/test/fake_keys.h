// A key store for the link's tests: what the link wrote, and what it wrote together.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "printerlink/common/bp_keys.h"

namespace printerlink::test {

// Keeps numbers and strings in two maps behind one mutex and logs writes for the tests to read.
// The BpKeys methods serve the link; the others let a test inspect values and log, and return
// copies, so a caller holds nothing that another thread may change. Number writes, single or in a
// list, go through setLocked, which needs the mutex held already. A single write returns 1 for a
// changed value and 0 for the same one.
class FakeKeys : public BpKeys {
public:
    int getUint32(uint32_t k, uint32_t* v) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = u32_.find(k);
        if (it == u32_.end()) return -1;
        *v = it->second;
        return 4;
    }
    int setUint32(uint32_t k, uint32_t v) override {
        std::lock_guard<std::mutex> lk(m_);
        return setLocked(k, v);
    }
    int getString(uint32_t k, std::string* v) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = str_.find(k);
        if (it == str_.end()) return -1;
        *v = it->second;
        return int(v->size());
    }
    int setString(uint32_t k, const std::string& v) override {
        std::lock_guard<std::mutex> lk(m_);
        writes_.push_back(k);
        // Indexing creates a missing key as an empty string, so a first write of "" reports no
        // change.
        bool changed = str_[k] != v;
        str_[k] = v;
        return changed;
    }
    int increment(uint32_t k) override {
        std::lock_guard<std::mutex> lk(m_);
        // A missing key counts from 0, so its first increment stores 1. Calling setUint32 here
        // would lock the non-recursive mutex twice.
        return setLocked(k, u32_[k] + 1);
    }
    int setList(const std::vector<std::pair<uint32_t, uint32_t>>& values) override {
        std::lock_guard<std::mutex> lk(m_);
        // The list is kept whole to show what was written together; its keys also enter writes_
        // one by one.
        lists_.push_back(values);
        int n = 0;
        for (auto [k, v] : values) n += setLocked(k, v);
        return n;
    }
    int createIdentifyKeys() override {
        std::lock_guard<std::mutex> lk(m_);
        ++identify_keys_created_;
        // emplace leaves an existing key alone, so a value set earlier survives this call.
        str_.emplace(key::kPeripheralName, "");
        u32_.emplace(key::kPhantomEojAck, 0);
        u32_.emplace(key::kCrcParsing, 0);
        return 0;
    }
    bool languageCodePage(uint32_t language, uint16_t* page) override {
        // Languages 0 to 20 have a page, 5 giving 0x105 for example; above that the output is left
        // untouched.
        if (language > 20) return false;
        *page = uint16_t(0x100 + language);
        return true;
    }

    uint32_t u32(uint32_t k) {
        std::lock_guard<std::mutex> lk(m_);
        auto it = u32_.find(k);
        return it == u32_.end() ? 0xDEADBEEF : it->second;
    }
    std::string str(uint32_t k) {
        std::lock_guard<std::mutex> lk(m_);
        auto it = str_.find(k);
        return it == str_.end() ? "<unset>" : it->second;
    }
    bool has(uint32_t k) {
        std::lock_guard<std::mutex> lk(m_);
        return u32_.count(k) || str_.count(k);
    }
    std::vector<uint32_t> writes() {
        std::lock_guard<std::mutex> lk(m_);
        return writes_;
    }
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> lists() {
        std::lock_guard<std::mutex> lk(m_);
        return lists_;
    }
    void clearLog() {
        std::lock_guard<std::mutex> lk(m_);
        writes_.clear();
        lists_.clear();
    }
    int identifyKeysCreated() {
        std::lock_guard<std::mutex> lk(m_);
        return identify_keys_created_;
    }

private:
    int setLocked(uint32_t k, uint32_t v) {
        writes_.push_back(k);
        auto it = u32_.find(k);
        bool changed = it == u32_.end() || it->second != v;
        u32_[k] = v;
        return changed;
    }
    std::mutex m_;
    std::map<uint32_t, uint32_t> u32_;
    std::map<uint32_t, std::string> str_;
    std::vector<uint32_t> writes_;
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> lists_;
    int identify_keys_created_ = 0;
};

}  // namespace printerlink::test
