/*
 * Turns what a printer reports about itself into link settings and builds the record the card
 * sends in return. The version lookup and the card's record stand alone, while the device
 * identifier takes two steps: it is parsed into DeviceIdFacts, which pageLanguageBits then folds
 * into one mask. Nothing here keeps state between calls, so no order is needed beyond parsing
 * before masking.
 */
#include "printerlink/iio/iio_identify.h"

#include <cstring>
#include <vector>

#include "printerlink/common/iio_packet.h"

namespace printerlink {

// The ranges include both ends and do not overlap, so the order of the rows does not matter. A
// version in no row falls through to the default of sync without local acknowledgement: 0x200 gets
// that, while 0x201 has its own row with both off.
EojModes eojModesForVersion(uint16_t v) {
    struct Row {
        uint16_t first, last;
        bool sync, local_ack;
    };
    static constexpr Row kRows[] = {
        {0x000, 0x000, true, true},   {0x001, 0x100, true, false}, {0x101, 0x102, false, false},
        {0x103, 0x104, true, false},  {0x105, 0x105, false, false}, {0x106, 0x107, true, false},
        {0x108, 0x108, true, true},   {0x109, 0x109, true, false}, {0x10a, 0x10c, false, false},
        {0x10d, 0x110, true, false},  {0x111, 0x113, true, true},  {0x201, 0x201, false, false},
    };
    for (const Row& r : kRows)
        if (v >= r.first && v <= r.last) return EojModes{r.sync, r.local_ack};
    return EojModes{true, false};
}

void cardIdentifyRecord(uint8_t out[kIdentifyBytes]) {
    // Bytes 0 to 5, 18 to 21 and 24 to 31 are not set below and go out as zero.
    memset(out, 0, kIdentifyBytes);
    out[6] = 0x50;
    out[7] = 0x44;
    putLe16(out + 8, 0x100);
    out[10] = 0x10;
    out[11] = 1;
    putLe16(out + 12, 0x10);
    putLe16(out + 14, 2);
    putLe16(out + 16, 0x100);
    putLe16(out + 22, 7);
}

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    // Blank input has to leave here, because substr would throw on a start of npos.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The value of field name (matched whole, without case), or nullptr-like empty with found false.
bool field(const std::string& id, const char* name, std::string* value) {
    size_t start = 0;
    while (start < id.size()) {
        size_t end = id.find(';', start);
        if (end == std::string::npos) end = id.size();
        std::string item = id.substr(start, end - start);
        size_t colon = item.find(':');
        // Only the first colon splits an item, so a value may contain more of them. The value is
        // not trimmed: "MDL: X" yields " X". Items without a colon are skipped.
        if (colon != std::string::npos && strcasecmp(trim(item.substr(0, colon)).c_str(), name) == 0) {
            *value = item.substr(colon + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::vector<std::string> tokens(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    // The test allows start to equal the size so that an empty list or a trailing comma ends
    // normally; empty entries are dropped below. "pjl, ,PCL5e" gives PJL and PCL5E.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string t = trim(list.substr(start, end - start));
        for (auto& c : t) c = char(toupper(static_cast<unsigned char>(c)));
        if (!t.empty()) out.push_back(t);
        start = end + 1;
    }
    return out;
}

}  // namespace

DeviceIdFacts parseDeviceId(const std::string& id) {
    DeviceIdFacts f;
    std::string cmd;
    // A CMD field that is present but empty still counts as found, so COMMAND SET is not tried and
    // no language is set.
    if (field(id, "CMD", &cmd) || field(id, "COMMAND SET", &cmd)) {
        // Languages are matched as whole entries of the command set, so that PCLXL does not
        // pass for PCL and a model name does not pass for a language.
        bool dwpcl = false;
        for (const std::string& t : tokens(cmd)) {
            if (t == "PJL") f.pjl = true;
            if (t.find("POSTSCRIPT") != std::string::npos) f.postscript = true;
            if (t.find("GL/2") != std::string::npos) f.gl2 = true;
            if (t == "PCL" || t.rfind("PCL5", 0) == 0) f.pcl = true;
            if (t == "DW-PCL") dwpcl = true;
        }
        // Applied after the loop so that DW-PCL overrides a PCL entry wherever it stands in the
        // list.
        if (dwpcl) f.pcl = false;
    } else {
        // Without a command set the whole identifier is searched as it stands, with case, so here
        // PCLXL does count as PCL.
        f.pjl = id.find("PJL") != std::string::npos;
        f.postscript = id.find("POSTSCRIPT") != std::string::npos;
        f.gl2 = id.find("GL/2") != std::string::npos;
        f.pcl = id.find("PCL") != std::string::npos && id.find("DW-PCL") == std::string::npos;
    }
    std::string model;
    if (field(id, "MODEL", &model) || field(id, "MDL", &model)) f.model = model.substr(0, kModelMax);
    return f;
}

uint32_t pageLanguageBits(const DeviceIdFacts& f) {
    uint32_t bits = 0;
    if (f.postscript) bits |= kLangPostScript;
    if (f.gl2) bits |= kLangGl2;
    // One of the two PCL bits is set in every result, so the mask is never 0. PostScript with PCL
    // gives 4 + 1 = 5.
    bits |= f.pcl ? kLangPcl : kLangNoPcl;
    return bits;
}

}  // namespace printerlink
