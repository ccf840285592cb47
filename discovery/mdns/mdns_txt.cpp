// The TXT records, priorities and names of the announced services.
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/pellbox_keys.h"
#include "discovery/mdns/mdns_private.h"
#include "stack/mdns/mdns_core.h"

// The media types of the printer languages other than PostScript are a build setting.
#ifndef ZJ_MDNS_PDL_PCL
#define ZJ_MDNS_PDL_PCL ""
#endif
#ifndef ZJ_MDNS_PDL_PCLXL
#define ZJ_MDNS_PDL_PCLXL ""
#endif
#ifndef ZJ_MDNS_PDL_GL2
#define ZJ_MDNS_PDL_GL2 ""
#endif

namespace mdns {

namespace {

// Turns a service's data into its TXT strings and works out priorities and names. formulateTxt
// picks the keys by service number and queue type, and TxtBuffer enforces the size limits. The
// other functions derive the priority values and the service and host names, using the MAC address
// where a name has to be distinct.
constexpr size_t kStringMax = 255;
constexpr size_t kNameMax = 63;
constexpr const char* kIppResource = "ipp/port1";

// used counts one length byte per string. A string that does not fit is skipped, not cut, and a
// shorter one may still follow: at 500 bytes used, 11 characters fit exactly (512) and 12 do not.
struct TxtBuffer {
    std::vector<std::string> strings;
    size_t used = 0;
    void add(const std::string& s) {
        if (s.size() > kStringMax || used + s.size() + 1 > kTxtLimit) return;
        strings.push_back(s);
        used += s.size() + 1;
    }
};

// An empty type adds nothing, so the list gets no stray comma.
void addToPdl(std::string& pdl, const char* type) {
    if (!*type) return;
    const size_t extra = std::strlen(type) + (pdl.empty() ? 0 : 1);
    if (pdl.size() + extra > kStringMax) return;
    if (!pdl.empty()) pdl += ",";
    pdl += type;
}

}  // namespace

std::vector<std::string> formulateTxt(const TxtInput& in, bool* valid) {
    *valid = true;
    TxtBuffer t;
    if (in.number >= 13) {
        // Pushed directly as the single empty string that stands for a TXT record without keys;
        // registerService recognises it and passes no TXT.
        t.strings.push_back("");
        return t.strings;
    }
    const bool lpd = in.number >= 3 && in.number <= 12;
    const bool ps = in.languages & kLangPostScript;
    if (lpd && (!in.queue || !in.queue->exists)) {
        *valid = false;
        return {};
    }
    // Services other than LPD count as raw, so the type tests below never touch their null queue.
    const uint32_t qtype = lpd ? in.queue->type : kRaw;
    if (lpd && qtype == kBinps && !ps) {
        *valid = false;
        return {};
    }
    t.add("txtvers=1");
    t.add("qtotal=" + std::to_string(in.qtotal));
    if (lpd) t.add("rp=" + in.queue->name);
    std::string pdl;
    if (lpd && qtype == kText) {
        pdl = "text/plain";
    } else if (lpd && qtype == kBinps) {
        pdl = "application/postscript";
    } else {
        if (ps) addToPdl(pdl, "application/postscript");
        if (in.languages & kLangPcl) addToPdl(pdl, ZJ_MDNS_PDL_PCL);
        if (in.languages & kLangPclXl) addToPdl(pdl, ZJ_MDNS_PDL_PCLXL);
        if (in.languages & kLangGl2) addToPdl(pdl, ZJ_MDNS_PDL_GL2);
        // An auto queue takes text besides the printer languages: with PostScript alone the list
        // is "application/postscript,text/plain".
        if (lpd && qtype == kAuto && !pdl.empty()) addToPdl(pdl, "text/plain");
    }
    t.add("pdl=" + pdl);
    // IPP's resource is the card's first IPP printer: a client builds its printer URI from it.
    if (in.number == 2) t.add(std::string("rp=") + kIppResource);
    if (!in.model.empty()) {
        t.add("ty=" + in.model);
        // The manufacturer goes in front only without PostScript and only if it is a single word:
        // "ZK" and "ZK Laser 9" give "(ZK ZK Laser 9)", with PostScript "(ZK Laser 9)".
        if (!ps && in.manufacturer.find(' ') == std::string::npos && !in.manufacturer.empty())
            t.add("product=(" + in.manufacturer + " " + in.model + ")");
        else
            t.add("product=(" + in.model + ")");
        t.add("usb_MFG=" + in.manufacturer);
        t.add("usb_MDL=" + in.model);
    }
    t.add("priority=" + std::to_string(in.priority));
    if (!in.fqdn.empty() && in.fqdn.size() < 230) t.add("adminurl=http://" + in.fqdn);
    else logLine("Invalid hostname!");
    if (!in.location.empty()) {
        std::string note = "note=" + in.location;
        if (!in.contact.empty() && in.location.size() + in.contact.size() + 3 <= 254)
            note += " (" + in.contact + ")";
        t.add(note);
    } else if (!in.contact.empty()) {
        t.add("note=" + in.contact);
    }
    // A BINPS queue takes binary data whatever the features say; a text queue does not get these
    // keys even if the printer supports binary PostScript.
    if ((lpd && qtype == kBinps) || (qtype != kText && (in.features & kFeatureBinaryPs))) {
        t.add("Transparent=T");
        t.add("Binary=T");
    }
    return t.strings;
}

// A lower value is preferred by clients, so 30 puts the chosen service ahead of the table, which
// starts at 40. The test for 13 and above comes first, so those stay at 100 even when chosen.
int servicePriority(uint32_t number, uint32_t highest) {
    static const int kByNumber[13] = {0, 40, 60, 52, 53, 51, 50, 54, 55, 56, 57, 58, 59};
    if (number >= 13) return 100;
    if (number == highest) return 30;
    return number >= 1 ? kByNumber[number] : 100;
}

uint32_t defaultHighestPriority(uint32_t languages, uint32_t features) {
    // Number 6 is the queue with index 3, as the LPD numbers start at 3.
    return (languages & kLangPostScript) && !(features & kFeatureBinaryPs) ? 6 : 1;
}

std::string renamedService(const std::string& name, const std::string& macSuffix) {
    const std::string suffix = " [" + macSuffix + "]";
    if (name.find(suffix) == std::string::npos) {
        // The suffix " [0A0B0C]" takes 9 characters, so 54 remain for the name.
        std::string base = name.substr(0, kNameMax > suffix.size() ? kNameMax - suffix.size() : 0);
        return base + suffix;
    }
    std::string next = mdnscore::alternativeServiceName(name);
    // Cutting to 59 leaves four characters for a number such as " #2".
    if (next.size() > kNameMax) next = mdnscore::alternativeServiceName(name.substr(0, kNameMax - 4));
    return next;
}

std::string macTail(bool upper) {
    // A length word, then up to eight address bytes.
    uint8_t mac[12] = {};
    int rc = dmGetStruct(UDR_KEY_INTERFACE_DEFAULT_MAC, mac, sizeof mac, 0);
    if (rc < 0) logLine("zkDataMGet returned %d for pellKeyInterfaceDefaultMacAddress", rc);
    uint32_t length = 0;
    std::memcpy(&length, mac, 4);
    // An implausible length counts as 6. With at most 8, the last three bytes end at offset 12,
    // the end of the buffer; a buffer still all zero gives "000000".
    if (length < 3 || length > 8) length = 6;
    const uint8_t* a = mac + 4 + length - 3;
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%02X%02X%02X" : "%02x%02x%02x", a[0], a[1], a[2]);
    return text;
}

std::string getDefaultHostName() { return "NQX" + macTail(false); }

std::string stripBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string escapeLabel(const std::string& label) {
    std::string out;
    for (char c : label) {
        // The backslash is escaped too, or one in the label would read as the start of an escape.
        if (c == '.' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace mdns
