// Parsers of the printer's PJL back-channel replies.
#include "printservices/pjl_parse.h"

#include <cstring>

namespace pjl {

namespace {

// Finds replies in a buffer by plain byte search, keeping no state between calls, so a caller may
// parse the same growing buffer again. pjlParseForString is the base of the searches;
// pjlParseForAnyKeyword adds recognition by prefix and the check for the closing form feed.
// nextEojReply builds on both to walk from reply to reply, and the two EOJ functions differ only
// in what they do with the name it finds. The page count parser cuts out its reply first and then
// reads numbers inside it, while the OUTBIN parser works on a line and needs no form feed.
constexpr char kFormFeed = '\f';

struct Kind {
    const char* text;
    int kind;
};
constexpr Kind kKinds[] = {
    {"@PJL USTATUS JOB", kUstatusJob},
    {"@PJL INFO PAGECOUNT", kInfoPagecount},
    {"@PJL TBNAME=", kTbName},
    {"@PJL ECHO", kEcho},
};

bool startsWith(const char* p, int remaining, const char* text) {
    const int n = int(std::strlen(text));
    return remaining >= n && std::memcmp(p, text, size_t(n)) == 0;
}

// The form feed that ends the reply starting at p, or null when it is not inside remaining.
const char* replyEnd(const char* p, int remaining) {
    return static_cast<const char*>(std::memchr(p, kFormFeed, size_t(remaining > 0 ? remaining : 0)));
}

// NAME="..." inside [from, end): the name's start and length, or false.
bool nameIn(const char* from, const char* end, const char** name, int* length) {
    // The outputs are set only when the closing quote lies before end. NAME="PJL TEST" gives a
    // start at the P and a length of 8.
    const char* next = nullptr;
    if (!pjlParseForString(from, "NAME=\"", int(end - from), &next)) return false;
    const char* close = static_cast<const char*>(std::memchr(next, '"', size_t(end - next)));
    if (!close) return false;
    *name = next;
    *length = int(close - next);
    return true;
}

// The next complete USTATUS JOB reply with END and a name, from buffer on.
bool nextEojReply(const char* buffer, int length, const char** name, int* nameLength,
                  const char** after) {
    const char* p = buffer;
    const char* end = buffer + length;
    while (p < end) {
        const char* reply = nullptr;
        int remaining = 0;
        const int kind = pjlParseForAnyKeyword(p, int(end - p), &reply, &remaining);
        if (kind == kNone) return false;
        // Cannot be null: pjlParseForAnyKeyword returns a kind only when a form feed follows.
        // Searching for END and the name only up to it keeps text of the next reply from
        // completing this one.
        const char* ff = replyEnd(reply, remaining);
        if (kind == kUstatusJob && pjlParseForString(reply, "END", int(ff - reply), nullptr) &&
            nameIn(reply, ff, name, nameLength)) {
            *after = ff + 1;
            return true;
        }
        // A reply of another kind, or one without END or a name, is skipped whole.
        p = ff + 1;
    }
    return false;
}

}  // namespace

const char* pjlParseForString(const char* buffer, const char* text, int length, const char** next) {
    if (next) *next = nullptr;
    const int n = int(std::strlen(text));
    if (!buffer || n == 0) return nullptr;
    // The last start tried is length - n, so nothing past the buffer is read; a length of 10 and a
    // text of 6 give starts 0 to 4. A length that is too short or negative finds nothing.
    for (int i = 0; i + n <= length; ++i) {
        if (std::memcmp(buffer + i, text, size_t(n)) == 0) {
            if (next) *next = buffer + i + n;
            return buffer + i;
        }
    }
    return nullptr;
}

int isValidKeyword(const char* position, int remaining) {
    for (const Kind& k : kKinds)
        if (startsWith(position, remaining, k.text)) return k.kind;
    return kNone;
}

const char* pjlParseForKeyword(const char* buffer, const char* keyword, int length, const char** next) {
    if (next) *next = nullptr;
    const char* p = buffer;
    const char* end = buffer + length;
    const char* at = nullptr;
    while (p < end && (at = pjlParseForString(p, keyword, int(end - p), nullptr))) {
        const char* ff = replyEnd(at, int(end - at));
        // Later matches need no look: a form feed after one of them would also follow this one.
        if (!ff) return nullptr;
        if (next) *next = ff + 1;
        return at;
    }
    return nullptr;
}

int pjlParseForAnyKeyword(const char* buffer, int length, const char** reply, int* remaining) {
    const char* p = buffer;
    const char* end = buffer + length;
    const char* at = nullptr;
    while (p < end && (at = pjlParseForString(p, "@PJL ", int(end - p), nullptr))) {
        const int kind = isValidKeyword(at, int(end - at));
        if (kind != kNone) {
            // A recognised reply that is still incomplete ends the search with the outputs
            // untouched, so the caller can try again with more data.
            if (!replyEnd(at, int(end - at))) return kNone;
            *reply = at;
            *remaining = int(end - at);
            return kind;
        }
        // Steps over the 5 bytes of "@PJL " and looks for the next one, passing over unknown
        // replies.
        p = at + 5;
    }
    return kNone;
}

int pjlParseForEOJName(const char* buffer, int length, const char* name) {
    const char* p = buffer;
    const char* end = buffer + length;
    const int want = int(std::strlen(name));
    const char* found = nullptr;
    const char* after = nullptr;
    int n = 0;
    while (p < end && nextEojReply(p, int(end - p), &found, &n, &after)) {
        // Comparing the length first keeps "PJL TEST2" from matching "PJL TEST". Other job names,
        // such as "PJL APP", are passed over and the search goes on.
        if (n == want && std::memcmp(found, name, size_t(n)) == 0) return 1;
        p = after;
    }
    return 0;
}

int pjlParseForAnyEOJName(const char* buffer, int length, char* name, int size, int* remaining,
                          const char** next) {
    const char* found = nullptr;
    const char* after = nullptr;
    int n = 0;
    if (!nextEojReply(buffer, length, &found, &n, &after)) return 0;
    if (name && size > 0) {
        // Leaves room for the zero: with size 5, "PJL TEST" becomes "PJL ". When no reply is
        // found, none of the outputs is written.
        const int copy = n < size - 1 ? n : size - 1;
        std::memcpy(name, found, size_t(copy));
        name[copy] = 0;
    }
    if (remaining) *remaining = int(buffer + length - after);
    if (next) *next = after;
    return 1;
}

namespace {
// Skips spaces after the label, then reads decimal digits up to the first other byte. A label
// without digits gives 0 with *present true; a number beyond 32 bits wraps.
uint32_t numberAfter(const char* from, const char* end, const char* label, bool* present) {
    const char* p = nullptr;
    *present = pjlParseForString(from, label, int(end - from), &p) != nullptr;
    uint32_t v = 0;
    if (!*present) return 0;
    while (p < end && *p == ' ') ++p;
    while (p < end && *p >= '0' && *p <= '9') v = v * 10 + uint32_t(*p++ - '0');
    return v;
}
}  // namespace

int pjlParseForINFOPagecnt(const char* buffer, int length, uint32_t* pages, uint32_t* colour,
                           const char** next) {
    const char* after = nullptr;
    const char* at = pjlParseForKeyword(buffer, "@PJL INFO PAGECOUNT", length, &after);
    if (!at) return 0;
    const char* body = at + std::strlen("@PJL INFO PAGECOUNT");
    // The count is on the line after the keyword line (lines end with LF), with or without
    // its "PAGECOUNT=" label.
    bool present = false;
    uint32_t v = numberAfter(body, after, "PAGECOUNT=", &present);
    if (!present) {
        const char* lf = static_cast<const char*>(std::memchr(body, '\n', size_t(after - body)));
        // The line feed itself serves as the label, so "\r\n1234\r\n" yields 1234. Without any
        // line feed the count is 0, yet the reply still counts as found.
        v = numberAfter(lf ? lf : body, after, "\n", &present);
    }
    if (pages) *pages = v;
    if (colour) *colour = numberAfter(body, after, "COLOR=", &present);
    if (next) *next = after;
    return 1;
}

int pjlParseForSETOutbin(const char* buffer, int length, const char** next, int* valueLength) {
    const char* after = nullptr;
    if (!pjlParseForString(buffer, "@PJL SET OUTBIN", length, &after)) return 0;
    // The value starts right after OUTBIN, so "@PJL SET OUTBIN=UPPER\r\n" gives "=UPPER" with
    // length 6. The end of the buffer also ends the line.
    const char* end = buffer + length;
    const char* eol = after;
    while (eol < end && *eol != '\r' && *eol != '\n') ++eol;
    if (next) *next = after;
    if (valueLength) *valueLength = int(eol - after);
    return 1;
}

}  // namespace pjl
