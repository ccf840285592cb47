// Log records: type texts, file names, bounded formatting and the text form.
#include <cstdio>
#include <cstring>

#include "config/lm/lm_private.h"

namespace lm {

namespace {

// Turns the parts of a log record into bounded text. baseFileName shortens the source path when
// the record is built, and toString later lays out the whole record under the heading from
// typeText. boundedFormat expands a caller's format and marks what it had to cut.
constexpr const char kCutMarker[] = "...";
constexpr uint32_t kSecondsPerDay = 86400, kSecondsPerHour = 3600, kSecondsPerMinute = 60;

}  // namespace

const char* typeText(int type) {
    switch (type) {
    case LM_ENTRY: return "ENTRY";
    case LM_EXIT: return "EXIT";
    case LM_INFO: return "INFO";
    case LM_ERROR: return "ERROR";
    case LM_FATAL: return "FATAL";
    case LM_MODTEST: return "Module Test";
    default: return "(unknown)";
    }
}

void baseFileName(const char* path, char* out, size_t size) {
    if (!path || !*path) {
        snprintf(out, size, "(unk)");
        return;
    }
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    // A path that ends in a separator leaves base on the terminator, so it gives "(unk)" just as a
    // null or empty path does.
    snprintf(out, size, "%s", *base ? base : "(unk)");
}

void boundedFormat(char* out, size_t size, const char* format, va_list ap) {
    int n = vsnprintf(out, size, format, ap);
    constexpr size_t kMarker = sizeof kCutMarker - 1;
    // vsnprintf returns the full length wanted, so n >= size means a cut. With size 10,
    // "abcdefghijkl" becomes "abcdef..."; a buffer of three bytes or fewer gets no marker.
    if (n >= 0 && size_t(n) >= size && size > kMarker) memcpy(out + size - 1 - kMarker, kCutMarker, kMarker);
}

std::string LogInfo::toString(const std::string& moduleName) const {
    char buf[LM_TEXT_MAX + 512];
    uint32_t s = seconds;
    // logCode 0x42020063 prints as mod=0x42 file=2 line=99, and 93784 seconds as 1 02:03:04.
    snprintf(buf, sizeof buf,
             "\n%s: mod=%s sub=0x%x task=%s tid=0x%x pri=%d errno=0x%x\nfile=%s:%d  (mod=0x%x "
             "file=%d line=%d) (%d %2.2d:%2.2d:%2.2d)\n%s\n",
             typeText(type), moduleName.c_str(), subCode, taskName, unsigned(tid), priority,
             unsigned(error), fileName, line, logCode >> 24, (logCode >> 16) & 0xFF,
             logCode & 0xFFFF, int(s / kSecondsPerDay), int(s % kSecondsPerDay / kSecondsPerHour),
             int(s % kSecondsPerHour / kSecondsPerMinute), int(s % kSecondsPerMinute), text);
    return buf;
}

}  // namespace lm
