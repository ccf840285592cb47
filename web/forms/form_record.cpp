// The value record and its conversions.
#include "web/forms/form_record.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace forms {

namespace {

const char* enumText(uint16_t number) {
    return number >= 1 && number <= pages::kFormEnumCount ? pages::kFormEnums[number] : nullptr;
}

// The enumeration number of option among the group's options, 0 when it is not one of them.
uint16_t optionOf(const pages::FormFieldRow& group, const char* option) {
    if (!group.options || !option) return 0;
    for (const uint16_t* n = group.options; *n; ++n) {
        const char* t = enumText(*n);
        if (t && std::strcmp(t, option) == 0) return *n;
    }
    return 0;
}

bool isGroup(uint8_t type) { return type == pages::kFieldRadioGroup || type == pages::kFieldSelect; }

bool digitsOnly(const char* p, int base) {
    if (!*p) return false;
    for (; *p; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (base == 16 ? !std::isxdigit(ch) : !std::isdigit(ch)) return false;
    }
    return true;
}

bool parseBase(const char* text, int base, uint32_t* out) {
    if (!text || !digitsOnly(text, base) || std::strlen(text) > 10) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text, nullptr, base);
    if (errno || v > 0xffffffffull) return false;
    *out = uint32_t(v);
    return true;
}

}  // namespace

int ValueRecord::row(const char* name) const {
    if (!name) return -1;
    for (uint32_t i = 0; i < table_->count; ++i)
        if (table_->rows[i].name && std::strcmp(table_->rows[i].name, name) == 0) return int(i);
    return -1;
}

FieldValue* ValueRecord::field(const char* name) {
    const int i = row(name);
    return i < 0 ? nullptr : &values_[size_t(i)];
}

const FieldValue* ValueRecord::field(const char* name) const {
    const int i = row(name);
    return i < 0 ? nullptr : &values_[size_t(i)];
}

void ValueRecord::setText(const char* name, const std::string& text) {
    if (FieldValue* f = field(name)) {
        f->text = text;
        f->status |= kStatusValid;
    }
}

void ValueRecord::setNumber(const char* name, uint32_t number) {
    if (FieldValue* f = field(name)) {
        f->number = number;
        f->status |= kStatusValid;
    }
}

bool ValueRecord::setOption(const char* name, const char* option) {
    const int i = row(name);
    if (i < 0 || !isGroup(table_->rows[i].type)) return false;
    const uint16_t n = optionOf(table_->rows[i], option);
    if (!n) return false;
    values_[size_t(i)].number = n;
    values_[size_t(i)].status |= kStatusValid;
    return true;
}

bool ValueRecord::posted(const char* name) const {
    const FieldValue* f = field(name);
    return f && (f->status & kStatusPosted);
}

std::string ValueRecord::text(const char* name) const {
    const FieldValue* f = field(name);
    return f ? f->text : std::string();
}

uint32_t ValueRecord::number(const char* name) const {
    const FieldValue* f = field(name);
    return f ? f->number : 0;
}

bool ValueRecord::holds(const char* name, const char* option) const {
    const int i = row(name);
    if (i < 0 || !isGroup(table_->rows[i].type)) return false;
    const uint16_t n = optionOf(table_->rows[i], option);
    return n && values_[size_t(i)].number == n;
}

std::string ValueRecord::served(const char* name) const {
    const int i = row(name);
    if (i < 0) return {};
    const FieldValue& f = values_[size_t(i)];
    if (!(f.status & (kStatusValid | kStatusPosted))) return {};
    char out[16];
    switch (table_->rows[i].type) {
    case pages::kFieldAttribute:
    case pages::kFieldUnsigned: std::snprintf(out, sizeof out, "%u", f.number); return out;
    case pages::kFieldSigned: std::snprintf(out, sizeof out, "%d", int32_t(f.number)); return out;
    case pages::kFieldHex: std::snprintf(out, sizeof out, "%x", f.number); return out;
    case pages::kFieldIPv4: return formatDotted(f.number);
    case pages::kFieldRadioGroup:
    case pages::kFieldSelect: {
        const char* t = enumText(uint16_t(f.number));
        return t ? t : "";
    }
    case pages::kFieldCheckbox: return f.number ? "on" : "";
    default: return f.text;
    }
}

bool decodeRecord(ValueRecord& record, const PostedLookup& lookup, std::string* badField) {
    const pages::FormTable& t = record.table();
    for (uint32_t i = 0; i < t.count; ++i) {
        const pages::FormFieldRow& r = t.rows[i];
        if (!r.name) continue;
        const char* posted = lookup(r.name);
        FieldValue& f = *record.field(r.name);
        f = FieldValue{};
        if (!posted) continue;   // an unchecked box or an unpressed button: status 0
        bool ok = true;
        switch (r.type) {
        case pages::kFieldRadioGroup:
        case pages::kFieldSelect:
            f.number = optionOf(r, posted);
            ok = f.number != 0;
            break;
        case pages::kFieldCheckbox: f.number = 1; break;
        case pages::kFieldUnsigned: ok = parseUnsigned(posted, &f.number); break;
        case pages::kFieldSigned: ok = parseSigned(posted, &f.number); break;
        case pages::kFieldHex: ok = parseHex(posted, &f.number); break;
        case pages::kFieldIPv4: ok = parseDotted(posted, &f.number); break;
        case pages::kFieldText:
            f.text = posted;
            f.status |= kStatusOwned;
            break;
        default: f.status |= kStatusNoConvert; break;
        }
        if (!ok) {
            if (badField) *badField = r.name;
            return false;
        }
        f.status |= kStatusPosted;
    }
    return true;
}

bool parseUnsigned(const char* text, uint32_t* out) { return parseBase(text, 10, out); }
bool parseHex(const char* text, uint32_t* out) { return parseBase(text, 16, out); }

bool parseSigned(const char* text, uint32_t* out) {
    if (!text) return false;
    const bool negative = *text == '-';
    uint32_t v = 0;
    if (!parseBase(text + (negative ? 1 : 0), 10, &v)) return false;
    if (negative ? v > 0x80000000u : v > 0x7fffffffu) return false;
    *out = negative ? uint32_t(0) - v : v;
    return true;
}

bool parseDotted(const char* text, uint32_t* out) {
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
    *out = a.s_addr;
    return true;
}

std::string formatDotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char out[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, out, sizeof out);
    return out;
}

}  // namespace forms
