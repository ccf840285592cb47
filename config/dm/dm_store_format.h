// The store file of the persistent key table: records of key, element count and elements,
// after a version byte and a 16-bit total length; enciphered, the bytes after the version
// byte are one cipher block chain of exactly the buffer's capacity.
// Private to config/dm/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dm {

enum : uint8_t { kStorePlain = 0x10, kStoreEnciphered = 0x11 };
constexpr uint32_t kStoreCapacity = 0xbb70;       // "/sfs/dm": a file of 47,985 bytes
constexpr size_t kRecordHeader = 5;               // key and element count
constexpr size_t kElementHeader = 2;              // element length

struct StoredRecord {
    uint32_t key = 0;
    std::vector<std::vector<uint8_t>> elements;
};

// Collects records into a plain buffer of a fixed capacity (version byte included).
class StoreWriter {
public:
    explicit StoreWriter(uint32_t capacity);
    // False, with nothing appended, when the record does not fit.
    bool append(uint32_t key, const std::vector<std::vector<uint8_t>>& elements);
    // The plain buffer with its total length filled in: capacity bytes, zero fill after
    // the records.
    const std::vector<uint8_t>& finish();
    size_t length() const { return length_; }

private:
    std::vector<uint8_t> buffer_;
    size_t length_;
};

// Bytes a record takes in the store.
size_t recordSize(const std::vector<std::vector<uint8_t>>& elements);

// The records of a plain store (version byte at offset 0). Reading stops at the first record
// that runs past the total length or the bytes present, or holds an element longer than
// maxElement; the records before it are kept. *complete tells whether no record was cut.
std::vector<StoredRecord> parseStore(const uint8_t* data, size_t size, size_t maxElement,
                                     bool* complete);

// The file for a plain buffer of capacity bytes: version 0x11 and the ciphertext, or empty
// when the cipher fails (the store is then not written at all).
std::vector<uint8_t> encipherStore(const std::vector<uint8_t>& plain);
// The plain buffer (version byte at 0) of a file's bytes, or empty when it is unreadable. A
// file enciphered under the fallback key (written before the device key was derived) is read
// too; *underFallback then tells that it must be written again.
std::vector<uint8_t> decodeStoreFile(const std::vector<uint8_t>& file, uint32_t capacity,
                                     bool* underFallback = nullptr);

}  // namespace dm
