// Builds language packs and language partitions in the store's stored format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/nlspack/nls_text.h"

namespace nlspack {

using Bytes = std::vector<uint8_t>;

// The inflated form: a leading string, then each group that has at least one string in
// strings (all groups when allGroups), with missing ids as empty strings. False when a string
// id lies in no group.
bool buildPackText(const Strings& strings, bool allGroups, Bytes* out, std::string* error);
Bytes compress(const Bytes& data);

struct PackSource {
    std::string code;      // four-letter language code ("fren"), written as given
    Bytes compressed;      // the zlib stream
    uint32_t number = 1;
};

// The whole partition: header, packs from offset 1024 on, checksum over the covered bytes.
bool buildPartition(const std::vector<PackSource>& packs, Bytes* out, std::string* error);

// The store's running checksum from (0, 0) over data.
uint32_t partitionChecksum(const uint8_t* data, size_t length);

}  // namespace nlspack
