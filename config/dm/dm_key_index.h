// An open-addressing index from key identifier to entry: one probe into a flat array finds
// the key and its entry, which keeps the lookup under the data-manager lock short.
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
        if (key == kEmpty) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.key == key) return s.value;
            if (s.key == kEmpty) return nullptr;
        }
    }

    // False when the key is present already.
    bool insert(uint32_t key, T* value) {
        if (key == kEmpty || find(key)) return false;
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        place(key, value);
        ++size_;
        return true;
    }

    // The removed value, or null. Later keys of the probe run move back into the gap, so no
    // tombstones are left behind.
    T* erase(uint32_t key) {
        if (key == kEmpty) return nullptr;
        size_t i = home(key);
        while (slots_[i].key != key) {
            if (slots_[i].key == kEmpty) return nullptr;
            i = (i + 1) & mask();
        }
        T* removed = slots_[i].value;
        size_t gap = i;
        for (size_t j = (i + 1) & mask(); slots_[j].key != kEmpty; j = (j + 1) & mask()) {
            const size_t want = home(slots_[j].key);
            // Move j into the gap unless its home lies cyclically in (gap, j].
            const bool stays = gap < j ? (want > gap && want <= j) : (want > gap || want <= j);
            if (stays) continue;
            slots_[gap] = slots_[j];
            gap = j;
        }
        slots_[gap] = Slot{};
        --size_;
        return removed;
    }

    size_t size() const { return size_; }

    template <class Fn>
    void forEach(Fn fn) const {
        for (const Slot& s : slots_)
            if (s.key != kEmpty) fn(s.key, s.value);
    }

private:
    // Key 0 has type 0, which no key may have.
    static constexpr uint32_t kEmpty = 0;
    static constexpr size_t kInitialSlots = 1024;

    struct Slot {
        uint32_t key = kEmpty;
        T* value = nullptr;
    };

    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint32_t key) const {
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void place(uint32_t key, T* value) {
        size_t i = home(key);
        while (slots_[i].key != kEmpty) i = (i + 1) & mask();
        slots_[i] = Slot{key, value};
    }
    void rehash(size_t count) {
        std::vector<Slot> old(count);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.key != kEmpty) place(s.key, s.value);
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace dm
