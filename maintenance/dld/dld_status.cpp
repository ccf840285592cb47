// The status codes and their texts.
#include "maintenance/dld/dld_status.h"

namespace dld {

namespace {

const char* ownText(int code) {
    switch (code) {
    case 18: return "Incomplete firmware - must download.";
    case 20: return "Code verification error.";
    case 27: return "Error occurred during shutdown of applications.";
    case 31: return "The download file was not meant for this hardware.";
    case 33: return "A download data object could not be accessed.";
    case 36: return "Call to BIOS failed.";
    case 37: return "BIOS download file is required to complete BIOS download.";
    case 40: return "Download Manager Internal error, power cycle the card";
    case 41: return "Bios Short Stack download successful, rebooting card.";
    case 43: return "Error occurred during storing dates in NVRAM.";
    case 44: return "Wireless download not supported for dual frontplane devices.";
    case 45: return "Wireless frontplane connection failed.";
    case 46: return "Wireless microcode upgrade failed.";
    default: return nullptr;
    }
}

}  // namespace

Published statusFor(int code, const char* text, const std::string& name, const std::string& initiator,
                    bool biosMode, const std::string& imageName) {
    Published p{uint32_t(code), "", false};
    if (text) {
        p.text = text;
        p.counted = ownText(code) == nullptr && code != 9 && code != 13 && code != 15 && code != 0;
    } else if (code == 9) {
        p.text = "Download file " + (name.empty() ? std::string() : name + " ") + "is corrupted or has improper format.";
    } else if (code == 13) {
        p.text = std::string(biosMode ? "Bios" : "Firmware") + " download successful, rebooting card.";
    } else if (code == 15) {
        p.text = "Download in progress" + (initiator.empty() ? std::string() : ", initiated by " + initiator);
    } else if (code == 18 && biosMode) {
        p.text = "Restart download with BIOS file to complete download.";
    } else if (const char* own = ownText(code)) {
        p.text = own;
    } else if (code != 0 && code != 14) {
        p.text = "Error occured while processing " + imageName + ".";
    }
    if (code == 41) p.code = 13;
    else if (code >= 26) p.code = 14;
    if (p.text.size() > kStatusTextMax) p.text = code == 15 ? "Download in progress." : "";
    return p;
}

}  // namespace dld
