/*
 * Turns profile text into the fields of a Profile, one setting at a time. loadProfile reads the
 * whole file for parseProfile, which feeds each line to applyProfileLine; that splits name from
 * value, and applyValue picks the field, its converter and its limits. Converters report failure
 * with false, and the outer layers add the line and the path to the message. Fields that no line
 * names keep what they held, so one profile can be laid over another, and a later line wins over
 * an earlier one.
 */
#include "host/printer/printer_profile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace printer {

namespace {

// Carriage return is in the set because getline stops at the newline only, which leaves it at the
// end of lines from a CRLF file.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Base 0 lets a profile write 16, 0x10 or 020 for the same number; a leading zero means octal.
bool number(const std::string& text, uint64_t max, uint64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    // Trailing characters, as in "12ms", fail on *end. A number too big for 64 bits comes back as
    // the largest value, which is above every max passed in here.
    if (*end || v > max) return false;
    *out = v;
    return true;
}

template <typename T>
bool setNumber(const std::string& value, T* field, uint64_t max) {
    uint64_t v = 0;
    if (!number(value, max, &v)) return false;
    *field = T(v);
    return true;
}

bool setBool(const std::string& value, bool* field) {
    if (value == "1" || value == "yes" || value == "on") *field = true;
    else if (value == "0" || value == "no" || value == "off") *field = false;
    else return false;
    return true;
}

bool setList(const std::string& value, std::vector<uint8_t>* field) {
    // Collected aside so that a bad item leaves the old list in place. "5, 0x0a" gives 5 and 10,
    // an empty value gives an empty list, and "5,,6" fails on its empty item.
    std::vector<uint8_t> out;
    std::stringstream in(value);
    std::string item;
    while (std::getline(in, item, ',')) {
        uint64_t v = 0;
        if (!number(trim(item), 0xff, &v)) return false;
        out.push_back(uint8_t(v));
    }
    *field = out;
    return true;
}

// Text with \r, \n, \t, \\ and \xHH escapes, so that a profile line can hold PJL replies.
bool unescape(const std::string& value, std::string* out) {
    std::string r;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            r += value[i];
            continue;
        }
        if (++i >= value.size()) return false;
        switch (value[i]) {
        case 'r': r += '\r'; break;
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case '\\': r += '\\'; break;
        case 'x': {
            uint64_t v = 0;
            // i stands on the x, so the digits at i + 1 and i + 2 must both exist. For "\x1b" they
            // are 1 and b, and i then moves to the b for the loop to step past.
            if (i + 2 >= value.size()) return false;
            if (!number("0x" + value.substr(i + 1, 2), 0xff, &v)) return false;
            r += char(v);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    *out = r;
    return true;
}

// NAME.N: the index N below limit, or -1.
int indexed(const std::string& name, const std::string& prefix, int limit) {
    if (name.rfind(prefix, 0) != 0) return -1;
    uint64_t n = 0;
    // With limit 19, "status.18" gives 18, while "status.19" and a bare "status." give -1.
    if (!number(name.substr(prefix.size()), uint64_t(limit - 1), &n)) return -1;
    return int(n);
}

bool applyValue(const std::string& name, const std::string& value, Profile* p) {
    if (name == "manufacturer") return p->manufacturer = value, true;
    if (name == "model") return p->model = value, true;
    if (name == "languages") return p->languages = value, true;
    if (name == "device-id") return p->device_id = value, true;
    if (name == "identify-version") return setNumber(value, &p->identify_version, 0xffff);
    if (name == "identify-byte1") return setNumber(value, &p->identify_byte1, 0xff);
    if (name == "identify-byte6") return setNumber(value, &p->identify_byte6, 0xff);
    if (name == "identify-byte7") return setNumber(value, &p->identify_byte7, 0xff);
    if (name == "printer-class") return setNumber(value, &p->printer_class, 0xffffffff);
    if (name == "display-columns") return setNumber(value, &p->display_columns, 0xff);
    if (name == "display-lines") return setNumber(value, &p->display_lines, 0xff);
    if (name == "nls-language") return setNumber(value, &p->nls_language, 0xff);
    if (name == "peripheral-name") return p->peripheral_name = value, true;
    if (name == "peripheral-type") return p->peripheral_type = value, true;
    if (name == "menu-types") return setList(value, &p->menu_types);
    if (name == "accept-config-page") return setBool(value, &p->accept_config_page);
    if (name == "pml-answers") return setBool(value, &p->pml_answers);
    // setNumber knows only an upper limit, so the lower one is tested on the stored field; the
    // same goes for stream-reads, stream-buffer and web-port.
    if (name == "ring-entries") return setNumber(value, &p->ring_entries, 0xff) && p->ring_entries > 1;
    if (name == "interrupt") return setBool(value, &p->interrupt_card);
    if (name == "carriers") return setNumber(value, &p->carriers, 64);
    if (name == "dgram-min") return setNumber(value, &p->dgram_min, 0xffff);
    if (name == "dgram-max") return setNumber(value, &p->dgram_max, 0xffff);
    if (name == "stream-reads") return setNumber(value, &p->stream_reads, 8) && p->stream_reads > 0;
    if (name == "stream-buffer")
        return setNumber(value, &p->stream_buffer, 65532) && p->stream_buffer >= 16;
    if (name == "stream-rate") return setNumber(value, &p->stream_rate, uint64_t(1) << 40);
    if (name == "eoj-ack-delay-ms") return setNumber(value, &p->eoj_ack_delay_ms, 600000);
    if (name == "backchannel-on-eoj") return unescape(value, &p->backchannel_on_eoj);
    if (name == "pjl-ustatus") return setBool(value, &p->pjl_ustatus);
    if (name == "web-port")
        return setNumber(value, &p->web_port, 8999) && (p->web_port == 0 || p->web_port >= 8000);
    if (name == "xml-password") return setBool(value, &p->xml_password);
    if (name == "xip2") return setBool(value, &p->xip2);
    if (int i = indexed(name, "status-text.", kStatusTexts); i >= 0)
        return p->status_texts[size_t(i)] = value, true;
    if (int i = indexed(name, "status.", kStatusBytes); i >= 0)
        return setNumber(value, &p->status[size_t(i)], 0xff);
    return false;
}

}  // namespace

// Composed at each call, so the order of the lines in a profile does not matter. With the default
// fields MDL becomes "ZK LaserPrinter 9000".
std::string Profile::deviceId() const {
    if (!device_id.empty()) return device_id;
    return "MFG:" + manufacturer + ";CMD:" + languages + ";MDL:" + manufacturer + " " + model +
           ";CLS:PRINTER;DES:" + manufacturer + " " + model + ";";
}

bool applyProfileLine(const std::string& raw, Profile* profile, std::string* error) {
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return true;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        *error = "no '=' in \"" + line + "\"";
        return false;
    }
    // Only the first '=' splits, so a value may contain more of them. Trimming happens before
    // escapes are expanded, so a blank at either end of backchannel-on-eoj has to be written as
    // \x20.
    std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (!applyValue(name, value, profile)) {
        *error = "bad setting \"" + line + "\"";
        return false;
    }
    return true;
}

// Stops at the first bad line; settings from the lines above it stay in profile. Blank and comment
// lines count towards n, so it matches the line number in an editor.
bool parseProfile(const std::string& text, Profile* profile, std::string* error) {
    std::stringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::string why;
        if (!applyProfileLine(line, profile, &why)) {
            *error = "line " + std::to_string(n) + ": " + why;
            return false;
        }
    }
    return true;
}

bool loadProfile(const std::string& path, Profile* profile, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseProfile(text.str(), profile, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace printer
