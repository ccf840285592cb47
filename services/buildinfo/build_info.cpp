// The build's identification texts, their read-only keys and the code-partition header.
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "services/buildinfo/buildinfo.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"

#ifndef ZJ_BUILD_OPTIONS
// Serves the texts that identify the build through getters, data-manager keys and a console
// print-out. One table pairs each key with its getter: init_build_info walks it to create the
// keys, and getBuildInfoString searches it when a key is read. The revision is not in that table;
// print_build_info reads it from the data manager.
#define ZJ_BUILD_OPTIONS ""
#endif
#ifndef ZJ_BUILD_COMMENT
#define ZJ_BUILD_COMMENT ""
#endif

namespace {

constexpr const char* kView = "cardfw";
constexpr const char* kPlatform = "Linux";
// Serves both as the limit given for each created key and as the size of the revision buffer.
constexpr uint32_t kTextMax = 64;

// "Mmm dd yyyy" from the compiler, as "MM/DD/YYYY", the form the download check parses.
struct BuildDate {
    char text[11];
    constexpr BuildDate() : text{} {
        constexpr const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
        // The compiler's text has fixed columns: month at 0, day at 4, year at 7. "Mar" matches at
        // m = 2, offset 6 in the list, and becomes "03".
        const char* d = __DATE__;
        int month = 1;
        for (int m = 0; m < 12; ++m)
            if (d[0] == months[3 * m] && d[1] == months[3 * m + 1] && d[2] == months[3 * m + 2])
                month = m + 1;
        text[0] = char('0' + month / 10);
        text[1] = char('0' + month % 10);
        text[2] = '/';
        // A day below 10 comes padded with a space, which has to turn into a zero.
        text[3] = d[4] == ' ' ? '0' : d[4];
        text[4] = d[5];
        text[5] = '/';
        for (int i = 0; i < 4; ++i) text[6 + i] = d[7 + i];
        text[10] = 0;
    }
};
constexpr BuildDate kDate;

// Holds the getter rather than its text, so a replacement for the weak get_build_comment is picked
// up as well.
struct KeyText {
    uint32_t key;
    const char* (*text)();
};
const KeyText kKeys[] = {
    {cKeyBuildInfoDate, get_build_date},       {cKeyBuildInfoTime, get_build_time},
    {cKeyBuildInfoView, get_build_view},       {cKeyBuildInfoOptions, get_build_options},
    {cKeyBuildInfoComment, get_build_comment},
};

}  // namespace

extern "C" {

// Address constants only, so the header is laid out by the linker, not by a constructor.
const CodePartitionHeader codePartitionHeader = {
    {0x01234567, 0xFEDCBA98, 0xBB448822}, sizeof(CodePartitionHeader), "V.44.00", "ZK Tessalink",
    "cardfw", &codePartitionHeader, reinterpret_cast<const void*>(&text_start), {}};

const char* get_build_view(void) { return kView; }
const char* get_build_date(void) { return kDate.text; }
const char* get_build_time(void) { return __TIME__; }
const char* get_build_options(void) { return ZJ_BUILD_OPTIONS; }
// Weak, so that a module built for a test of the download can carry a comment of its own.
__attribute__((weak)) const char* get_build_comment(void) { return ZJ_BUILD_COMMENT; }

// The key alone selects the text; an unlisted key, a null buffer or a length of 0 gives -1.
int getBuildInfoString(void*, void* buffer, uint32_t key, uint32_t length, uint32_t) {
    if (!buffer || length == 0) return -1;
    for (const KeyText& k : kKeys)
        if (k.key == key) {
            // length includes the terminator, so a longer text is cut to length - 1 characters.
            snprintf(static_cast<char*>(buffer), length, "%s", k.text());
            return 0;
        }
    return -1;
}

int init_build_info(void) {
    dbgConsoleAddCommand("b", "build information", [](const char*) {
        print_build_info();
        return 0;
    });
    // One failed key turns the result into -1, but the loop goes on and still tries the remaining
    // keys.
    int rc = 0;
    for (const KeyText& k : kKeys)
        if (dmCreateString(k.key, getBuildInfoString, nullptr, nullptr, k.text(), kTextMax,
                           nullptr, 1) != 0)
            rc = -1;
    return rc;
}

void print_build_info(void) {
    char revision[kTextMax] = "";
    // A failed read empties the buffer, so the print-out goes on with a blank revision.
    if (dmGetString(cKeyBuildRevision, revision, sizeof revision, 0) < 0) revision[0] = 0;
    kkprintf("Tessalink Brantle Firmware for the %s Platform\n", kPlatform);
    kkprintf("   View Name: %s \n", get_build_view());
    kkprintf("   Build Revision: %s \n", revision);
    kkprintf("   Build Date: %s \n", get_build_date());
    kkprintf("   Build Time: %s \n", get_build_time());
    kkprintf("   Build Options:%s \n", get_build_options());
    kkprintf("   Build Comment:%s \n", get_build_comment());
}

// Compares the two digits after "V.": in "V.44.00" they are 4 and 4, which gives 0, while a
// version starting with "V.24" would give 1.
int isTolvaneFw(void) {
    const char* v = codePartitionHeader.version;
    return v[2] == '2' && v[3] == '4' ? 1 : 0;
}

}  // extern "C"
