// Builds firmware download files: the text header, and for each image its partition header,
// its data padded to whole blocks and its signature block, signed with a private key.
// Shared by tools/fwsign and the download manager's tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace fwfile {

struct Image {
    uint32_t type = 4;
    std::vector<uint8_t> data;
    uint32_t address = 0;
    uint32_t flags = 0;
    bool sign = true;                 // false: no signature block
    std::optional<uint32_t> crc;      // the CRC word as written; the image's CRC otherwise
    EVP_PKEY* key = nullptr;          // another key than the file's
};

struct Layout {
    std::string parts;                // the part-number list
    std::string date;                 // "mm/dd/yy"
    uint16_t hardware = 0;
    std::vector<Image> images;
};

// The data of each image is padded with 0xFF to whole blocks; the CRC covers the data as given.
// False with a reason when signing fails.
bool build(const Layout& layout, EVP_PKEY* key, std::vector<uint8_t>* out, std::string* error);

// One 512-byte signature block for a signature.
std::vector<uint8_t> signatureBlock(const uint8_t* signature, size_t length);

// A PEM private key from a file or a text; null with a reason.
EVP_PKEY* loadKey(const std::string& pemOrPath, bool isPath, std::string* error);

}  // namespace fwfile
