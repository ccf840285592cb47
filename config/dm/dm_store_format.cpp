// Encoding, parsing and enciphering of the store file.
#include "config/dm/dm_store_format.h"

#include <cstring>

#include "config/ciphers/ciphers.h"
#include "config/dm/dm.h"

namespace dm {

namespace {

// Turns key records into the store's byte layout and back, and wraps that layout in a cipher.
// Writing goes through StoreWriter, whose appends must precede finish, and then encipherStore.
// Reading goes through decodeStoreFile, which runs parseStore itself to judge which key fits and
// returns a plain buffer for parsing. Integers are moved byte by byte, low byte first, so neither
// host byte order nor alignment matters.
void put16(uint8_t* p, size_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

size_t recordSize(const std::vector<std::vector<uint8_t>>& elements) {
    size_t n = kRecordHeader;
    for (const auto& e : elements) n += kElementHeader + e.size();
    return n;
}

// Writing starts at offset 3, after the version byte and the two length bytes, which stay zero
// until finish fills them in.
StoreWriter::StoreWriter(uint32_t capacity) : buffer_(capacity, 0), length_(3) {
    buffer_[0] = kStorePlain;
}

bool StoreWriter::append(uint32_t key, const std::vector<std::vector<uint8_t>>& elements) {
    const size_t need = recordSize(elements);
    // Both checks come before the first byte is written, so a refused record leaves buffer and
    // length_ as they were. The element count has one byte, hence 255. With a capacity below
    // 65,536 the second check also keeps every element length within its 16 bits.
    if (elements.size() > 255 || length_ + need > buffer_.size()) return false;
    uint8_t* p = buffer_.data() + length_;
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(key >> (8 * i));
    *p++ = uint8_t(elements.size());
    for (const auto& e : elements) {
        put16(p, e.size());
        p += kElementHeader;
        if (!e.empty()) std::memcpy(p, e.data(), e.size());
        p += e.size();
    }
    length_ += need;
    return true;
}

const std::vector<uint8_t>& StoreWriter::finish() {
    // The total counts the three leading bytes: a single record with one 4-byte element takes 5 +
    // 2 + 4 = 11 bytes, so 14 is stored.
    put16(buffer_.data() + 1, length_);
    return buffer_;
}

std::vector<StoredRecord> parseStore(const uint8_t* data, size_t size, size_t maxElement,
                                     bool* complete) {
    std::vector<StoredRecord> out;
    bool whole = false;
    if (size >= 3) {
        // A total length that claims more than the bytes present is bounded by them.
        size_t limit = get16(data + 1);
        if (limit > size) limit = size;
        size_t off = 3;
        // A total length of 3 or less skips the loop and counts as a whole store without records.
        whole = true;
        while (off < limit) {
            if (off + kRecordHeader > limit) {
                whole = false;
                break;
            }
            StoredRecord r;
            r.key = get32(data + off);
            const unsigned count = data[off + 4];
            off += kRecordHeader;
            bool ok = true;
            for (unsigned i = 0; i < count && ok; ++i) {
                if (off + kElementHeader > limit) {
                    ok = false;
                    break;
                }
                const size_t n = get16(data + off);
                off += kElementHeader;
                if (n > maxElement || off + n > limit) {
                    ok = false;
                    break;
                }
                r.elements.emplace_back(data + off, data + off + n);
                off += n;
            }
            if (!ok) {
                whole = false;
                break;
            }
            // Reached only after the last element was read, so a record cut in the middle is
            // dropped entirely, never kept with fewer elements.
            out.push_back(std::move(r));
        }
    }
    if (complete) *complete = whole;
    return out;
}

std::vector<uint8_t> encipherStore(const std::vector<uint8_t>& plain) {
    // The version byte stays outside the cipher. For kStoreCapacity, 47,983 bytes go in and
    // padding must bring them to 47,984, the length checked below.
    const int in = int(plain.size()) - 1;
    std::vector<uint8_t> file(plain.size() + 1 + 16);
    int outLength = 0;
    if (in <= 0 || secUtils_encryptData(plain.data() + 1, file.data() + 1, in, &outLength) != 0 ||
        outLength != int(plain.size()))
        return {};
    file[0] = kStoreEnciphered;
    file.resize(plain.size() + 1);
    return file;
}

std::vector<uint8_t> decodeStoreFile(const std::vector<uint8_t>& file, uint32_t capacity,
                                     bool* underFallback) {
    if (underFallback) *underFallback = false;
    if (file.empty()) return {};
    if (file[0] == kStorePlain) return file;
    // An enciphered file has one fixed size, the version byte plus capacity bytes of ciphertext; a
    // shorter or longer one is refused before any deciphering.
    if (file[0] != kStoreEnciphered || file.size() != size_t(capacity) + 1) return {};
    std::vector<uint8_t> plain(capacity + 16);
    int outLength = 0;
    bool complete = false;
    auto decipher = [&](bool fallback) {
        const int rc = fallback ? secUtils_decryptDataFallback(file.data() + 1, plain.data() + 1, int(capacity), &outLength)
                                : secUtils_decryptData(file.data() + 1, plain.data() + 1, int(capacity), &outLength);
        // Success here means only that the cipher accepted the data and the length fits; whether
        // the records are intact is left in complete, which the caller of the lambda must check
        // too.
        if (rc != 0 || outLength != int(capacity) - 1) return false;
        plain[0] = kStorePlain;
        parseStore(plain.data(), capacity, DM_MAX_PERSISTENT_ELEMENT, &complete);
        return true;
    };
    // A start cut short between the making of the device key and the next save leaves the
    // store under the fallback key; a wrong key passes the padding check now and then, so the
    // records decide.
    const bool underDevice = decipher(false);
    if (!underDevice || !complete) {
        // The fallback key wins only with intact records. Otherwise its attempt may have
        // overwritten plain, so the device key is applied once more to recover the records before
        // the cut; if that key had failed already, the store is unreadable.
        if (decipher(true) && complete) {
            if (underFallback) *underFallback = true;
        } else if (!underDevice || !decipher(false)) {
            return {};
        }
    }
    plain[0] = kStorePlain;
    plain.resize(capacity);
    return plain;
}

}  // namespace dm
