// The card's manufacturing record, as the factory writes it into the protected NVRAM.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct MfgParams {
    std::array<uint8_t, 6> mac{};   // all zero: a random locally administered address
    uint8_t card_id = 0x84;         // the product's own card identifier (part "Q4417T")
    std::string card_number;        // 6 characters; empty: derived from the MAC
    std::string date;               // "YYYYMMDD"; empty: today
    std::string manufacturer = "CARDWORKS";
    uint8_t layout_version = 1;
};

constexpr size_t kProtNvramSize = 2048;
constexpr size_t kMfgRecordSize = 1280;

// Builds the whole protected NVRAM image (2048 bytes) with the record in front.
std::vector<uint8_t> makeMfgRecord(const MfgParams& params);

// Parses "02:00:5e:10:20:30".
bool parseMac(const std::string& text, std::array<uint8_t, 6>* mac);

// Writes the image to path durably; false with a reason on failure.
bool writeMfgFile(const std::string& path, const std::vector<uint8_t>& image, std::string* error);

}  // namespace host
