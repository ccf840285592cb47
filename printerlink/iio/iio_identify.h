// What the printer's identify record and device identifier tell the card.
// Who includes it: printerlink/iio/ and the rooms above it (ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <string>

namespace printerlink {

constexpr uint32_t kIdentifyBytes = 32;
constexpr size_t kModelMax = 39;   // the model key holds 40 bytes with its NUL

struct EojModes {
    bool sync = true;       // end-of-job synchronisation
    bool local_ack = false; // local end-of-job acknowledgement
};
// The end-of-job modes a printer of interface version v expects.
EojModes eojModesForVersion(uint16_t v);

// The card's own 32-byte identify record, the reply to the printer's Identify.
void cardIdentifyRecord(uint8_t out[kIdentifyBytes]);

struct DeviceIdFacts {
    bool pjl = false;
    bool postscript = false;
    bool gl2 = false;
    bool pcl = false;        // PCL and not DW-PCL
    std::string model;       // at most kModelMax characters
};
// Reads an IEEE-1284 device identifier ("MFG:..;CMD:..;MDL:..;").
DeviceIdFacts parseDeviceId(const std::string& id);

// Page-language mask bits (values, as stored).
enum PageLanguage : uint32_t { kLangPcl = 1, kLangNoPcl = 2, kLangPostScript = 4, kLangGl2 = 8 };
uint32_t pageLanguageBits(const DeviceIdFacts& facts);

}  // namespace printerlink
