// Records, the histories, bounded texts and the module registry.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/lm/test/lm_fixture.h"

namespace {

// Checks logging, the module registry, the diagnostic texts and the device through the calls other
// code uses. boot() does its start-up once, so the tests share one manager, and records and
// registrations carry over between them. Index LM_ERROR_HISTORY - 1 is the newest error only when
// the history is full; the first test fills it, and later ones that read that index rely on it.
constexpr uint32_t kCode = lmLogCode(0x21, 3, 77);

std::string errorText(int n) {
    char buf[2048];
    // A failed read gives an empty string, so the searches below fail rather than read an unset
    // buffer.
    return lmErrorHistoryText(n, buf, sizeof buf) < 0 ? std::string() : std::string(buf);
}

TEST(LmHistory, TheFiftyFirstErrorDropsTheOldest) {
    lmtest::boot();
    // Records 0 to 50 are one more than the 50 places, so index 0 must hold error 1 and index 49
    // error 50, whatever was logged before.
    for (int i = 0; i < 51; ++i)
        lmcLog(LM_ERROR, kCode, "C:\\src\\widget.cpp", 77, 0x21, 0, 0, "error %d", i);
    EXPECT_EQ(lmErrorHistoryCount(), LM_ERROR_HISTORY);
    EXPECT_NE(errorText(0).find("\nerror 1\n"), std::string::npos) << errorText(0);
    EXPECT_NE(errorText(49).find("\nerror 50\n"), std::string::npos);
    // Types other than ERROR and FATAL stay out of the histories.
    lmcLog(LM_INFO, kCode, __FILE__, __LINE__, 0x21, 0, 0, "info");
    lmcLog(LM_MODTEST, kCode, __FILE__, __LINE__, 0x21, 0, 0, "modtest");
    EXPECT_NE(errorText(49).find("\nerror 50\n"), std::string::npos);
}

TEST(LmHistory, TheFullDiagnosticPageOfTheRunningCard) {
    lmtest::boot();
    lmcLog(LM_ERROR, kCode, __FILE__, __LINE__, 0x21, 0, 0, "page history entry");
    std::string page(LM_DUMP_BYTES, '\0');
    const int n = lmGenerateFullDiagPageData(page.data(), page.size());
    ASSERT_GT(n, 0);
    page.resize(size_t(n));
    for (const char* part : {"____\n", "Firmware Version: ", "***** INFORMATION FOR TID 0x",
                             "---- SORRY, stack trace not available on this platform ----\n",
                             "---- ERROR HISTORY ----", "\npage history entry\n", "Code Ram Statistics"})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    // A small buffer gets the beginning, terminated.
    char small[40];
    // Filled with a non-zero byte, so a terminator found at the end must have been written by the
    // call.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(lmGenerateFullDiagPageData(small, sizeof small), int(sizeof small) - 1);
    EXPECT_EQ(small[sizeof small - 1], '\0');
    EXPECT_EQ(std::string(small), page.substr(0, sizeof small - 1));
    char shell[8] = "x";
    lmcWebShell("anything");
    EXPECT_EQ(lmcWebShellResults(shell, sizeof shell), 0);
    EXPECT_EQ(shell[0], '\0');
}

TEST(LmHistory, RecordTextForm) {
    lmtest::boot();
    errno = 0x1234;
    lmcLog(LM_ERROR, lmLogCode(4, 9, 300), "C:\\work\\lm.cpp", 300, LM_MODULE_LOGGING, 0x55, 7,
           "disk %s", "full");
    EXPECT_EQ(errno, 0x1234);   // the caller's errno survives the call
    std::string t = errorText(LM_ERROR_HISTORY - 1);
    EXPECT_EQ(t.find("\nERROR: mod=Logging Mgr sub=0x55 task="), 0u) << t;
    EXPECT_NE(t.find(" errno=0x1234\nfile=lm.cpp:300  (mod=0x4 file=9 line=300) ("),
              std::string::npos) << t;
    EXPECT_NE(t.find(")\ndisk full\n"), std::string::npos);
    // 0x77 is not registered and the path is null, so both fallbacks appear in one record.
    lmcLog(LM_ERROR, kCode, nullptr, 1, 0x77, 0, 0, "x");
    t = errorText(LM_ERROR_HISTORY - 1);
    EXPECT_NE(t.find("mod=[0x77]"), std::string::npos) << t;
    EXPECT_NE(t.find("file=(unk):1"), std::string::npos) << t;
}

TEST(LmHistory, ALongTextIsCutAndTheTaskGoesOn) {
    lmtest::boot();
    std::string big(2000, 'x');
    std::atomic<bool> returned{false};
    lmtest::spawn("tLongLog", [&] {
        lmcLog(LM_ERROR, kCode, __FILE__, __LINE__, 0x21, 0, 0, "%s", big.c_str());
        returned = true;
    });
    ASSERT_TRUE(lmtest::waitFor([&] { return returned.load(); }));
    std::string t = errorText(LM_ERROR_HISTORY - 1);
    // The last ")\n" closes the record's header, as the logged text holds no parenthesis; the
    // extra 1 taken off below is the final newline.
    size_t start = t.rfind(")\n") + 2;
    std::string text = t.substr(start, t.size() - start - 1);
    EXPECT_EQ(text.size(), size_t(LM_TEXT_MAX));
    EXPECT_EQ(text.substr(text.size() - 3), "...");
}

TEST(LmHistory, ModuleRegistry) {
    lmtest::boot();
    errno = 0;
    EXPECT_EQ(lmcRegister(LM_MODULE_LOGGING, "Again", nullptr, 0), -1);
    EXPECT_EQ(errno, LM_ERR_REGISTERED);
    char longName[] = "A module name of many characters";
    EXPECT_EQ(lmcRegister(0x30, longName, nullptr, 0), 0);
    char name[64];
    ASSERT_EQ(lmcGetModInfo(0x30, name, sizeof name), 0);
    // 18 characters remain, and the next check shows that the caller's own array was not cut in
    // place.
    EXPECT_STREQ(name, "A module name of m");
    EXPECT_STREQ(longName, "A module name of many characters");
    // Static, so the lambda can use it without a capture; only a captureless lambda converts to a
    // plain function pointer.
    static int ran;
    EXPECT_EQ(lmcRegister(0x31, "Tested", [] { ++ran; }, 0), 0);
    EXPECT_EQ(lmcModuleTest(0x31), 0);
    EXPECT_EQ(ran, 1);
    // 0x30 is registered but with a null test, so there is nothing to run.
    EXPECT_EQ(lmcModuleTest(0x30), -1);
}

TEST(LmHistory, MemoryInfoIsBounded) {
    lmtest::boot();
    char big[4096];
    int n = memory_info(big, sizeof big);
    EXPECT_EQ(std::string(big).find("<font size=3><pre><br> Code Ram Statistics <br>"), 0u);
    EXPECT_NE(std::string(big).find("    Min Avail  = 0x"), std::string::npos);
    EXPECT_EQ(std::string(big).substr(size_t(n) - 10), "<br></pre>");
    char small[40];
    memset(small, 'Z', sizeof small);
    // The size given is 30 though the array has 40 bytes: 29 characters leave index 29 for the
    // terminator, and the Z at 30 must survive.
    EXPECT_EQ(memory_info(small, 30), 29);
    EXPECT_EQ(small[30], 'Z');
}

}  // namespace

namespace vx {
int open(const char* name, int flags, int mode);
int close(int fd);
int write(int fd, const void* buffer, size_t count);
}  // namespace vx

namespace {

TEST(LmDevice, OneOpenAtATime) {
    lmtest::boot();
    int fd = vx::open("/dev/lm", 2, 0);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(vx::open("/dev/lm", 2, 0), -1);
    EXPECT_EQ(errno, 16);
    EXPECT_EQ(vx::write(fd, "dump line\n", 10), 10);
    EXPECT_EQ(vx::close(fd), 0);
    // Opening again succeeds only if the close released the device.
    fd = vx::open("/dev/lm", 2, 0);
    EXPECT_GE(fd, 0);
    vx::close(fd);
}

}  // namespace
