// An open-addressing index from key identifier to entry. The probed slots hold only the key
// and a position in a dense array of entries, so the part of the index a lookup touches stays
// small enough for the caches even with thousands of keys.
// Private to config/dm/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dm {

template <class T>
class KeyIndex {
public:
    KeyIndex() : slots_(kInitialSlots) {}

    T* find(uint32_t key) const {
        const size_t i = slotOf(key);
        return i == kNone ? nullptr : values_[slots_[i].dense];
    }

    // False when the key is present already.
    bool insert(uint32_t key, T* value) {
        if (key == kEmpty || slotOf(key) != kNone) return false;
        if ((values_.size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        values_.push_back(value);
        keys_.push_back(key);
        place(key, static_cast<uint32_t>(values_.size() - 1));
        return true;
    }

    // The removed value, or null. Later keys of the probe run move back into the gap, so no
    // tombstones are left behind; the last dense entry moves into the freed position.
    T* erase(uint32_t key) {
        size_t i = slotOf(key);
        if (i == kNone) return nullptr;
        const uint32_t dense = slots_[i].dense;
        T* removed = values_[dense];
        size_t gap = i;
        for (size_t j = (i + 1) & mask(); slots_[j].key != kEmpty; j = (j + 1) & mask()) {
            const size_t want = home(slots_[j].key);
            // j stays when its home lies cyclically in (gap, j].
            const bool stays = gap < j ? (want > gap && want <= j) : (want > gap || want <= j);
            if (stays) continue;
            slots_[gap] = slots_[j];
            gap = j;
        }
        slots_[gap] = Slot{};
        const uint32_t last = static_cast<uint32_t>(values_.size() - 1);
        if (dense != last) {
            values_[dense] = values_[last];
            keys_[dense] = keys_[last];
            slots_[slotOf(keys_[dense])].dense = dense;
        }
        values_.pop_back();
        keys_.pop_back();
        return removed;
    }

    size_t size() const { return values_.size(); }

    template <class Fn>
    void forEach(Fn fn) const {
        for (size_t d = 0; d < values_.size(); ++d) fn(keys_[d], values_[d]);
    }

private:
    // Key 0 has type 0, which no key may have.
    static constexpr uint32_t kEmpty = 0;
    static constexpr size_t kInitialSlots = 1024;
    static constexpr size_t kNone = ~size_t{0};

    struct Slot {
        uint32_t key = kEmpty;
        uint32_t dense = 0;
    };

    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint32_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    size_t slotOf(uint32_t key) const {
        if (key == kEmpty) return kNone;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            if (slots_[i].key == key) return i;
            if (slots_[i].key == kEmpty) return kNone;
        }
    }
    void place(uint32_t key, uint32_t dense) {
        size_t i = home(key);
        while (slots_[i].key != kEmpty) i = (i + 1) & mask();
        slots_[i] = Slot{key, dense};
    }
    void rehash(size_t count) {
        std::vector<Slot> old(count);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.key != kEmpty) place(s.key, s.dense);
    }

    std::vector<Slot> slots_;
    std::vector<T*> values_;
    std::vector<uint32_t> keys_;
};

}  // namespace dm
