// zkTools::string and the formatting helpers that append to it.
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/zktools/zktools.h"

namespace zkTools {

namespace {

// Room a shortcut of appendfmt allows for one formatted number.
constexpr int kNumberRoom = 10;

// Implements a text that owns its heap buffer, and the helpers that format onto its end. After
// each operation the buffer has room for length_ characters and a terminator, is no smaller than
// the minimum, and has the terminator at length_. Whole new contents go through replaceBuffer,
// additions through append, which calls growTo for room. Formatted output runs from appendfmt or
// format into vformat and from there into append.
int textLength(const char* text) { return text ? int(strlen(text)) : 0; }

int atLeastMinimum(int bytes) { return bytes > string::kMinCapacity ? bytes : string::kMinCapacity; }

}  // namespace

string::string() { replaceBuffer("", 0); }

string::string(const char* text) { replaceBuffer(text, textLength(text)); }

string::string(const string& other) { replaceBuffer(other.buffer_, other.length_); }

string::string(int count, char c) {
    // Copies of the terminator would give a length that the text, read as a C string, does not
    // have, so they count as none.
    if (count < 0 || c == '\0') count = 0;
    capacity_ = atLeastMinimum(count + 1);
    buffer_ = new char[capacity_];
    memset(buffer_, c, size_t(count));
    buffer_[count] = '\0';
    length_ = count;
}

string::~string() { delete[] buffer_; }

void string::replaceBuffer(const char* text, int count) {
    // Worked out afresh from the new text, so assigning does not keep capacity gained by reserve.
    int bytes = atLeastMinimum(count + 1);
    char* fresh = new char[bytes];
    if (count > 0) memcpy(fresh, text, size_t(count));
    fresh[count] = '\0';
    delete[] buffer_;   // after the copy: text may lie in the old buffer
    buffer_ = fresh;
    capacity_ = bytes;
    length_ = count;
}

string& string::assign(const char* text, int count) {
    if (!text) text = "";
    // A positive count is an upper limit and text needs no terminator within it; zero or less
    // takes the whole text.
    int available = count > 0 ? int(strnlen(text, size_t(count))) : textLength(text);
    replaceBuffer(text, available);
    return *this;
}

string& string::operator=(const string& other) {
    if (this != &other) replaceBuffer(other.buffer_, other.length_);
    return *this;
}

string& string::operator=(const char* text) { return assign(text); }

// The character needs no terminator, as the count of 1 stops the scan; '\0' gives an empty string.
string& string::operator=(char c) { return assign(&c, 1); }

void string::clear() {
    // The buffer stays allocated at its size, ready for new text.
    length_ = 0;
    buffer_[0] = '\0';
}

void string::erase(int count) {
    // count is the new length, so this can only shorten the text.
    if (count < 0 || count > length_) return;
    length_ = count;
    buffer_[count] = '\0';
}

void string::reserve(int count) {
    // A request below the current text is raised to what the text and its terminator take.
    if (count < length_ + 1) count = length_ + 1;
    growTo(count);
}

// Grows to the size needed with no reserve on top, so a long run of single appends reallocates
// each time; call reserve first when the size is known.
void string::growTo(int needed) {
    if (needed <= capacity_) return;
    int bytes = atLeastMinimum(needed);
    char* fresh = new char[bytes];
    // The extra byte is the terminator.
    memcpy(fresh, buffer_, size_t(length_) + 1);
    delete[] buffer_;
    buffer_ = fresh;
    capacity_ = bytes;
}

void string::append(const char* text, int count) {
    if (count <= 0) return;
    if (text >= buffer_ && text < buffer_ + capacity_) {   // appending (part of) itself
        string copy(*this);
        // growTo would free the buffer that text points into, so the bytes are read from a copy at
        // the same offset. The copy has its own buffer, so this goes one level deep.
        append(copy.buffer_ + (text - buffer_), count);
        return;
    }
    growTo(length_ + count + 1);
    memcpy(buffer_ + length_, text, size_t(count));
    length_ += count;
    buffer_[length_] = '\0';
}

string& string::operator+=(const string& other) {
    append(other.buffer_, other.length_);
    return *this;
}

string& string::operator+=(const char* text) {
    append(text, textLength(text));
    return *this;
}

string& string::operator+=(char c) {
    // A stored '\0' would make length_ differ from what strlen sees.
    if (c != '\0') append(&c, 1);
    return *this;
}

string string::substr(int position, int count) const {
    string part;
    // A position equal to the length is allowed and leads to an empty part through a rest of 0.
    if (position < 0 || position > length_) return part;
    int rest = length_ - position;
    // A negative count means up to the end.
    if (count < 0 || count > rest) count = rest;
    part.append(buffer_ + position, count);
    return part;
}

int string::find(const string& other) const { return find(other.buffer_); }

int string::find(const char* text) const {
    if (!text) return -1;
    const char* at = strstr(buffer_, text);
    return at ? int(at - buffer_) : -1;
}

int string::find(char c) const {
    // strchr would otherwise find the terminator and report the length as a match.
    if (c == '\0') return -1;
    const char* at = strchr(buffer_, c);
    return at ? int(at - buffer_) : -1;
}

string& string::vformat(const char* fmt, va_list args, int maxLength) {
    if (!fmt) return *this;
    va_list measure;
    // Measuring uses up an argument list, and args is needed again for the real formatting.
    va_copy(measure, args);
    int needed = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // Negative is a formatting error and 0 an empty result; either way the string stays as it was.
    if (needed <= 0) return *this;
    // A negative maximum means no limit; otherwise the second pass cuts the output to this many
    // characters.
    if (maxLength >= 0 && needed > maxLength) needed = maxLength;
    if (needed == 0) return *this;
    // Formatted apart: an argument may point into this string's own buffer.
    std::unique_ptr<char[]> formatted(new char[size_t(needed) + 1]);
    vsnprintf(formatted.get(), size_t(needed) + 1, fmt, args);
    append(formatted.get(), needed);
    return *this;
}

string& string::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vformat(fmt, args);
    va_end(args);
    return *this;
}

string operator+(const string& a, const string& b) {
    string sum(a);
    sum += b;
    return sum;
}

string operator+(const string& a, const char* b) {
    string sum(a);
    sum += b;
    return sum;
}

string operator+(const string& a, char b) {
    string sum(a);
    sum += b;
    return sum;
}

bool operator==(const string& a, const string& b) { return strcmp(a.c_str(), b.c_str()) == 0; }

bool operator==(const string& a, const char* b) { return strcmp(a.c_str(), b ? b : "") == 0; }

std::strong_ordering operator<=>(const string& a, const string& b) {
    return strcmp(a.c_str(), b.c_str()) <=> 0;
}

std::strong_ordering operator<=>(const string& a, const char* b) {
    return strcmp(a.c_str(), b ? b : "") <=> 0;
}

void appendfmt(string& s, int maxLength, const char* fmt, ...) {
    // Has to return here, since vformat would take a negative maximum as no limit.
    if (maxLength <= 0) return;
    va_list args;
    va_start(args, fmt);
    s.vformat(fmt, args, maxLength);
    va_end(args);
}

void appendfmt(string& s, const char* fmt, const char* text) {
    // An upper bound for a plain %s: "[%s]" with "value" allows 9 characters and uses 7.
    appendfmt(s, textLength(fmt) + textLength(text), fmt, text ? text : "");
}

void appendfmt(string& s, const char* fmt, int number) {
    // The format's own length counts in full, though its conversion is replaced: "%d" allows 12,
    // and the longest int takes 11 with its sign.
    appendfmt(s, textLength(fmt) + kNumberRoom, fmt, number);
}

void appendfmt(string& s, const char* fmt, unsigned number) {
    appendfmt(s, textLength(fmt) + kNumberRoom, fmt, number);
}

void appendfmt(string& s, const char* fmt, int first, int second) {
    appendfmt(s, textLength(fmt) + 2 * kNumberRoom, fmt, first, second);
}

void appendfmt(string& s, const char* fmt, unsigned first, unsigned second) {
    appendfmt(s, textLength(fmt) + 2 * kNumberRoom, fmt, first, second);
}

void appendquote(string& s, const char* name, const char* value) {
    // The 2 is for the quotes; value goes between them unchanged.
    appendfmt(s, textLength(name) + textLength(value) + 2, "%s\"%s\"", name ? name : "",
              value ? value : "");
}

void replaceDoubleQuotes(string& s) {
    for (int i = 0; i < s.length(); ++i) {
        // One character replaces one, so length and terminator stay valid.
        if (s[i] == '"') s[i] = '\'';
    }
}

}  // namespace zkTools
