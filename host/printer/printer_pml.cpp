/*
 * Keeps the printer's PML objects in a map ordered by object identifier and answers the card's
 * requests on them in their binary form. A request is a command byte followed by elements, each a
 * type, a length and bytes; the answer repeats the command with its top bit set, then an outcome
 * and elements built by the same helpers. The text functions convert identifiers and values for
 * the object file and for people. The agent takes no lock, so its caller must keep calls from
 * overlapping.
 */
#include "host/printer/printer_pml.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace printer {

namespace {
// Type codes are multiples of 4, because the low two bits of that byte carry the top bits of the
// length.
constexpr uint8_t kTypeOid = 0x00, kTypeEnum = 0x04, kTypeSigned = 0x08, kTypeReal = 0x0c,
                  kTypeString = 0x10, kTypeBinary = 0x14, kTypeNull = 0x1c, kTypeCollection = 0x20;
constexpr uint8_t kGet = 0, kNext = 1, kSet = 4, kRegister = 5, kWithdraw = 6, kTrap = 7;
constexpr uint8_t kOk = 0, kTooBig = 0x81, kUnknown = 0x83, kWrongType = 0x85, kPastEnd = 0x86,
                  kReadOnly = 0x88, kBadRequest = 0x80;
// The largest length that ten bits can hold.
constexpr size_t kMaxElement = 1023;

// Points into the request it was read from and is valid only as long as that vector is unchanged.
struct Element {
    uint8_t type = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Moves *at past the element only on success; a header or body that runs over the end of the data
// fails.
bool readElement(const std::vector<uint8_t>& d, size_t* at, Element* e) {
    if (*at + 2 > d.size()) return false;
    e->type = d[*at] & 0xfc;
    e->length = size_t(d[*at] & 3) << 8 | d[*at + 1];
    if (*at + 2 + e->length > d.size()) return false;
    e->bytes = d.data() + *at + 2;
    *at += 2 + e->length;
    return true;
}

std::vector<uint8_t> integerBytes(int64_t v, bool is_signed) {
    // The fewest bytes that hold the value, as printers send them.
    std::vector<uint8_t> out;
    // Both signs work on the 32-bit pattern, so -1 is 0xffffffff here.
    uint32_t u = uint32_t(v);
    int n = 4;
    while (n > 1) {
        uint8_t top = uint8_t(u >> (8 * (n - 1)));
        uint8_t next = uint8_t(u >> (8 * (n - 2)));
        // A leading byte can go only if the sign survives: signed 128 stays 00 80, since 80 alone
        // would read as -128, while unsigned 128 shrinks to 80. Zero keeps one byte.
        bool redundant = is_signed ? ((top == 0 && !(next & 0x80)) || (top == 0xff && (next & 0x80))) : top == 0;
        if (!redundant) break;
        --n;
    }
    for (int k = n - 1; k >= 0; --k) out.push_back(uint8_t(u >> (8 * k)));
    return out;
}

int64_t integerOf(const std::vector<uint8_t>& b, bool is_signed) {
    if (b.empty()) return 0;
    // Starting from -1 extends the sign of a short value: a signed ff gives -1, an unsigned one
    // 255.
    int64_t v = is_signed && (b[0] & 0x80) ? -1 : 0;
    for (uint8_t x : b) v = int64_t(uint64_t(v) << 8) | x;
    return is_signed ? int64_t(int32_t(uint32_t(v))) : int64_t(uint32_t(v));
}

std::vector<uint8_t> reply(uint8_t command, uint8_t outcome, const Oid* oid, const PmlObject* value) {
    // Command 4 is answered as 0x84. The identifier and the value are left out when their pointers
    // are null.
    std::vector<uint8_t> out{uint8_t(0x80 | command), outcome};
    if (oid) pmlAppendElement(&out, kTypeOid, pmlEncodeOid(*oid));
    if (value) pmlAppendElement(&out, value->type, value->value);
    return out;
}
}  // namespace

std::string oidText(const Oid& oid) {
    std::string s;
    for (size_t i = 0; i < oid.size(); ++i) s += (i ? "." : "") + std::to_string(oid[i]);
    return s;
}

bool parseOid(const std::string& text, Oid* oid) {
    oid->clear();
    std::string t = text;
    // One leading dot is allowed, so .1.3.6 and 1.3.6 give the same identifier.
    if (!t.empty() && t[0] == '.') t.erase(0, 1);
    std::stringstream in(t);
    std::string part;
    while (std::getline(in, part, '.')) {
        // Rejects an empty part, as in 1..3, and also signs and spaces, which strtoull alone would
        // accept.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long long v = strtoull(part.c_str(), nullptr, 10);
        // A number too long for strtoull comes back as its maximum and fails here as well.
        if (v > 0xffffffffull) return false;
        oid->push_back(uint32_t(v));
    }
    return !oid->empty() && oid->size() <= 64;
}

const char* pmlTypeName(uint8_t type) {
    switch (type) {
    case kTypeOid: return "oid";
    case kTypeEnum: return "enum";
    case kTypeSigned: return "signed";
    case kTypeReal: return "real";
    case kTypeString: return "string";
    case kTypeBinary: return "binary";
    case kTypeNull: return "null";
    case kTypeCollection: return "collection";
    default: return "?";
    }
}

bool pmlTypeOf(const std::string& name, uint8_t* type) {
    // Searches through pmlTypeName, so the two directions cannot disagree; a new type has to be
    // added to this list too.
    for (uint8_t t : {kTypeOid, kTypeEnum, kTypeSigned, kTypeReal, kTypeString, kTypeBinary, kTypeNull,
                      kTypeCollection})
        if (name == pmlTypeName(t)) {
            *type = t;
            return true;
        }
    return false;
}

bool pmlParseValue(uint8_t type, const std::string& text, std::vector<uint8_t>* value) {
    value->clear();
    switch (type) {
    case kTypeNull:
        // A null object has no bytes, so any text given for it is an error.
        return text.empty();
    case kTypeOid: {
        Oid o;
        if (!parseOid(text, &o)) return false;
        *value = pmlEncodeOid(o);
        return true;
    }
    case kTypeEnum:
    case kTypeSigned: {
        char* end = nullptr;
        // Base 0 takes decimal, 0x hexadecimal and octal with a leading 0, so 010 means 8.
        long long v = strtoll(text.c_str(), &end, 0);
        // The range covers signed and unsigned 32-bit numbers for both types: a signed 0xffffffff
        // is stored as ff and reads back as -1.
        if (text.empty() || *end || v > 0xffffffffll || v < -0x80000000ll) return false;
        *value = integerBytes(v, type == kTypeSigned);
        return true;
    }
    default:
        for (size_t i = 0; i < text.size(); ++i) {
            // A backslash that is the last character stands for itself.
            if (text[i] != '\\' || i + 1 >= text.size()) {
                value->push_back(uint8_t(text[i]));
                continue;
            }
            char c = text[++i];
            // Needs two digits after the x: \x41 gives one byte, while \x4 at the end of the text
            // falls through to the failure below.
            if (c == 'x' && i + 2 < text.size()) {
                std::string hex = text.substr(i + 1, 2);
                if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return false;
                value->push_back(uint8_t(strtoul(hex.c_str(), nullptr, 16)));
                i += 2;
            } else if (c == 'n') {
                value->push_back('\n');
            } else if (c == '\\') {
                value->push_back('\\');
            } else {
                return false;
            }
        }
        // The limit applies to the decoded bytes, not to the length of the text.
        return value->size() <= kMaxElement;
    }
}

std::string pmlValueText(const PmlObject& o) {
    switch (o.type) {
    case kTypeNull: return "";
    case kTypeOid: {
        Oid oid;
        return pmlDecodeOid(o.value.data(), o.value.size(), &oid) ? oidText(oid) : "?";
    }
    case kTypeEnum:
    case kTypeSigned: return std::to_string(integerOf(o.value, o.type == kTypeSigned));
    default: {
        std::string s;
        for (uint8_t c : o.value) {
            // The backslash is escaped as well, as \x5c, so that pmlParseValue reads the text back
            // to the same bytes.
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                s += char(c);
            } else {
                char e[8];
                snprintf(e, sizeof e, "\\x%02x", unsigned(c));
                s += e;
            }
        }
        return s;
    }
    }
}

std::vector<uint8_t> pmlEncodeOid(const Oid& oid) {
    std::vector<uint8_t> out;
    for (uint32_t v : oid) {
        // Numbers below 0x80 take one byte; larger ones get a byte of 0x80 plus their byte count
        // first. So 5 is 05, 128 is 81 80 and 300 is 82 01 2c.
        if (v < 0x80) {
            out.push_back(uint8_t(v));
            continue;
        }
        int n = v <= 0xff ? 1 : v <= 0xffff ? 2 : v <= 0xffffff ? 3 : 4;
        out.push_back(uint8_t(0x80 + n));
        for (int k = n - 1; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
    }
    return out;
}

bool pmlDecodeOid(const uint8_t* d, size_t length, Oid* oid) {
    oid->clear();
    for (size_t i = 0; i < length;) {
        uint8_t b = d[i++];
        if (b < 0x80) {
            oid->push_back(b);
            continue;
        }
        size_t n = b - 0x80u;
        // Accepts counts of 1 to 4 only, and checks that these bytes are there before they are
        // read.
        if (n < 1 || n > 4 || i + n > length) return false;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) v = v << 8 | d[i++];
        oid->push_back(v);
    }
    return oid->size() <= 64;
}

void pmlAppendElement(std::vector<uint8_t>* out, uint8_t type, const std::vector<uint8_t>& bytes) {
    // The caller keeps bytes within kMaxElement; a longer length would spill into the type bits. A
    // string of 300 bytes starts 11 2c.
    out->push_back(uint8_t(type | (bytes.size() >> 8)));
    out->push_back(uint8_t(bytes.size()));
    out->insert(out->end(), bytes.begin(), bytes.end());
}

bool PmlAgent::load(const std::string& text, std::string* error) {
    // Filled apart from objects_ and moved over only after the last line parsed, so a failed load
    // leaves the old table in use.
    std::map<Oid, PmlObject> objects;
    std::stringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(n) + ": " + why;
            return false;
        };
        size_t first = line.find_first_not_of(" \t");
        // Blank and comment lines are skipped but still counted, so the number in an error matches
        // the file.
        if (first == std::string::npos || line[first] == '#') continue;
        std::stringstream words(line);
        std::string oid_text, type_text;
        words >> oid_text >> type_text;
        Oid oid;
        PmlObject o;
        if (!parseOid(oid_text, &oid)) return fail("bad object identifier " + oid_text);
        if (!pmlTypeOf(type_text, &o.type)) return fail("bad type " + type_text);
        std::string rest;
        std::getline(words, rest);
        // Takes rw and max= in any order until something else starts the value: in "1.2.3 string
        // rw max=20 READY" the value is READY.
        for (;;) {
            size_t b = rest.find_first_not_of(' ');
            rest = b == std::string::npos ? "" : rest.substr(b);
            if (rest.rfind("rw", 0) == 0 && (rest.size() == 2 || rest[2] == ' ')) {
                o.writable = true;
                rest.erase(0, 2);
            } else if (rest.rfind("max=", 0) == 0) {
                // Without a space after the number e is npos; substr then stops at the end of the
                // text.
                size_t e = rest.find(' ');
                o.max = uint32_t(strtoul(rest.substr(4, e - 4).c_str(), nullptr, 10));
                rest = e == std::string::npos ? "" : rest.substr(e);
            } else {
                break;
            }
        }
        if (!pmlParseValue(o.type, rest, &o.value)) return fail("bad " + type_text + " value");
        // A later line for the same identifier replaces the earlier one.
        objects[oid] = o;
    }
    objects_ = std::move(objects);
    return true;
}

bool PmlAgent::loadFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream b;
    b << in.rdbuf();
    if (!load(b.str(), error)) {
        *error = path + " " + *error;
        return false;
    }
    return true;
}

std::vector<uint8_t> PmlAgent::answer(const std::vector<uint8_t>& request, size_t max_reply) {
    ++requests_;
    // There is no command to repeat, so 0x7f stands in and the answer starts with 0xff, as it does
    // for an unknown command below.
    if (request.empty()) return reply(0x7f, kBadRequest, nullptr, nullptr);
    uint8_t command = request[0];
    size_t at = 1;
    Element oe;
    Oid oid;
    // Leaves get, next, set, register and withdraw. A trap is only sent by the printer, so it is
    // refused as a request.
    if (command > kWithdraw || command == 2 || command == 3) return {0xff, kBadRequest};
    if (!readElement(request, &at, &oe) || oe.type != kTypeOid || !pmlDecodeOid(oe.bytes, oe.length, &oid))
        return reply(command, kBadRequest, nullptr, nullptr);
    // A result over max_reply is replaced by a too-big outcome with the identifier and no value.
    auto fits = [&](std::vector<uint8_t> r) { return r.size() <= max_reply ? r : reply(command, kTooBig, &oid, nullptr); };
    switch (command) {
    case kGet: {
        auto it = objects_.find(oid);
        if (it == objects_.end()) return reply(command, kUnknown, &oid, nullptr);
        return fits(reply(command, kOk, &oid, &it->second));
    }
    case kNext: {
        // The empty test matters because a request may carry an empty identifier, which would
        // otherwise equal an unset stuck_.
        if (!stuck_.empty() && oid == stuck_) return reply(command, kUnknown, &oid, nullptr);
        // The identifier asked about need not exist: the walk goes on with the first larger one,
        // so 1.2 can lead to 1.2.1. The answer names the object found, which the card can pass
        // back to continue.
        auto it = objects_.upper_bound(oid);
        if (it == objects_.end()) return reply(command, kPastEnd, &oid, nullptr);
        return fits(reply(command, kOk, &it->first, &it->second));
    }
    case kSet: {
        Element ve;
        auto it = objects_.find(oid);
        if (it == objects_.end()) return reply(command, kUnknown, &oid, nullptr);
        // The value must end exactly where the request ends; trailing bytes make it malformed.
        if (!readElement(request, &at, &ve) || at != request.size()) return reply(command, kBadRequest, &oid, nullptr);
        PmlObject& o = it->second;
        if (!o.writable) return reply(command, kReadOnly, &oid, nullptr);
        if (ve.type != o.type) return reply(command, kWrongType, &oid, nullptr);
        bool integer = o.type == kTypeEnum || o.type == kTypeSigned;
        if ((integer && (ve.length < 1 || ve.length > 4)) || (!integer && ve.length > o.max))
            return reply(command, kTooBig, &oid, nullptr);
        std::vector<uint8_t> v(ve.bytes, ve.bytes + ve.length);
        // Integers are stored in their shortest form, so 00 00 00 05 is kept as 05. Nothing was
        // changed before this point, so a refused set leaves the object as it was.
        o.value = integer ? integerBytes(integerOf(v, o.type == kTypeSigned), o.type == kTypeSigned) : v;
        return fits(reply(command, kOk, &oid, &o));
    }
    default: {
        // Trap registration: objects the printer has.
        if (!objects_.count(oid)) return reply(command, kUnknown, &oid, nullptr);
        // Only register and withdraw get this far. Repeating either one is harmless and is
        // answered with success.
        if (command == kRegister) traps_.insert(oid);
        else traps_.erase(oid);
        return reply(command, kOk, &oid, nullptr);
    }
    }
}

std::optional<std::vector<uint8_t>> PmlAgent::trap(const Oid& oid) const {
    auto it = objects_.find(oid);
    // Both tests are needed: load replaces the objects without touching the registrations, so a
    // registered object may be gone.
    if (!traps_.count(oid) || it == objects_.end()) return std::nullopt;
    std::vector<uint8_t> out{kTrap};
    pmlAppendElement(&out, kTypeOid, pmlEncodeOid(oid));
    pmlAppendElement(&out, it->second.type, it->second.value);
    return out;
}

std::optional<PmlObject> PmlAgent::get(const Oid& oid) const {
    auto it = objects_.find(oid);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
}

bool PmlAgent::set(const Oid& oid, const PmlObject& object) {
    if (object.value.size() > kMaxElement) return false;
    // Creates the object if needed and ignores the writable flag and the old type, unlike a set
    // from the card.
    objects_[oid] = object;
    return true;
}

std::vector<std::pair<Oid, PmlObject>> PmlAgent::dump(const Oid& prefix) const {
    std::vector<std::pair<Oid, PmlObject>> out;
    // Identifiers that share a prefix lie side by side in the map's order, so the first mismatch
    // ends the walk. An empty prefix gives the whole table.
    for (auto it = objects_.lower_bound(prefix); it != objects_.end(); ++it) {
        // The size test comes first because equal reads as many numbers as the prefix has.
        if (it->first.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), it->first.begin()))
            break;
        out.emplace_back(it->first, it->second);
    }
    return out;
}

}  // namespace printer
