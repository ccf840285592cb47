// timetostr and strcmplen.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "services/alarm/alarm.h"

namespace {

// Formats a duration as its non-zero units and checks whether several texts fit a buffer together.
// timetostr divides the seconds by ever smaller units and hands each non-zero count to append,
// whose failure ends the conversion with null.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour, kYear = 365 * kDay;

bool append(char* buffer, int size, const char* format, uint32_t value) {
    size_t used = strlen(buffer);
    int room = size - int(used);
    int n = snprintf(buffer + used, size_t(room), format, value);
    // snprintf returns the length it wanted to write, without the terminator, so n equal to room
    // is already a cut; the partial text is removed again.
    if (n < 0 || n >= room) {
        buffer[used] = '\0';
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

char* timetostr(uint32_t seconds, char* buffer, int size) {
    if (!buffer || size <= 0) return nullptr;
    memset(buffer, 0, size_t(size));
    if (seconds == kInfinite) {
        if (size <= int(strlen("infinite"))) return nullptr;
        strcpy(buffer, "infinite");
        return buffer;
    }
    struct Part {
        uint32_t unit;
        const char* format;
    } parts[] = {{kYear, "%uy"}, {kDay, "%ud"}, {kHour, "%uh"}, {kMinute, "%um"}, {1, "%us"}};
    uint32_t rest = seconds;
    for (const Part& p : parts) {
        // 90061 gives 1 day with 3661 left, then 1 hour with 61, 1 minute with 1, and 1 second.
        uint32_t count = rest / p.unit;
        rest %= p.unit;
        if (count && !append(buffer, size, p.format, count)) return nullptr;
    }
    return buffer;
}

int strcmplen(const char* text, int size, int n, ...) {
    // Signed, because a text that already overfills the buffer makes room negative, and then even
    // a total of 0 must fail.
    long room = long(size) - long(text ? strlen(text) : 0) - 1;
    long total = 0;
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) {
        const char* s = va_arg(args, const char*);
        if (s) total += long(strlen(s));
    }
    va_end(args);
    return total <= room ? 1 : 0;
}

}  // extern "C"
