// The console's commands: its own, registered ones, and words it does not run.
#include <gtest/gtest.h>

#include <string>

#include "config/dm/dm.h"
#include "services/buildinfo/buildinfo.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/modtest/modtest.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

// Drives the console through dbg_console_line and compares the text captured by the test host. The
// suite's setup brings up the layers whose commands are exercised and installs a small symbol
// table with known addresses. Commands and module tests registered here go into shared tables, so
// they are still there for tests that run later in the same process.
int g_marker;
void markerFunction() {}

// The round addresses are only compared, never dereferenced, which makes the offsets easy to
// predict. Two names carry parameter lists to exercise the match up to '('.
const DbgSymbol kSymbols[] = {
    {"zjStart", reinterpret_cast<const void*>(0x1000)},
    {"lm::manager()", reinterpret_cast<const void*>(0x2000)},
    {"dmGetUint32(unsigned int, unsigned int*, unsigned int)", reinterpret_cast<const void*>(0x3000)},
    {"g_marker", &g_marker},
};

std::string run(const char* line) {
    auto& host = testsupport::TestHost::get();
    // Takes out text left from earlier, so the second call returns what this line printed.
    host.console();
    dbg_console_line(line);
    return host.console();
}

class DebugConsole : public ::testing::Test {
protected:
    // The semaphore layer comes up before the task layer, the order vslLaunch uses too.
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        semVslLibInit();
        taskLibInit();
        dmInit(0, DM_IMAGE_MAIN);
        init_build_info();
        brantle_modtestinit();
        dbgSymbolTableInstall(kSymbols, sizeof kSymbols / sizeof kSymbols[0]);
    }
};

// Mixes built-in commands with registered ones such as "b". For "lkupaddr 0x2010" the nearest
// symbol is at 0x2000, hence the offset 0x10; "htt 0" and "htt -0" fail on the zero id, each with
// its own message.
TEST_F(DebugConsole, CommandsAndWhatTheyPrint) {
    struct Case {
        const char* line;
        const char* output;
    } cases[] = {
        {"b", "   View Name: cardfw \n"},
        {"help", "tasktest     slowly creates 200 self-deleting tasks\n"},
        {"?", "modtestlist  registered module tests\n"},
        {"lkup Uint32", "0x3000, dmGetUint32(unsigned int, unsigned int*, unsigned int)\n"},
        {"lkupaddr 0x2010", "lm::manager() + 0x10\n"},
        {"s", "Total: 4 symbols\n"},
        {"e", "peripheral service error 0xdead reported\n"},
        {"htt 0", "Bad process ID \n"},
        {"htt -0", "Bad thread ID \n"},
        {"suspend zz", "Bad process ID \n"},
        {"i", "NAME"},
    };
    // Searches for a fragment, since help and the listings print much more than the expected line.
    for (auto& c : cases) EXPECT_NE(run(c.line).find(c.output), std::string::npos) << c.line;
}

// markerFunction is a real function here and zjStart is in the symbol table, yet neither is
// callable by name. For "system ls" just the first word is reported.
TEST_F(DebugConsole, OtherWordsRunNothing) {
    for (const char* word : {"markerFunction", "zjStart", "reboot", "system ls"})
        EXPECT_EQ(run(word), std::string("unknown command: ") + std::string(word).substr(0, std::string(word).find(' ')) + "\n");
    // A line of blanks is dropped without a message.
    EXPECT_EQ(run("   "), "");
}

TEST_F(DebugConsole, SymbolLookups) {
    EXPECT_EQ(symbol_to_address("dmGetUint32"), reinterpret_cast<const void*>(0x3000));
    // A mere prefix of a name must not match.
    EXPECT_EQ(symbol_to_address("dmGetUint"), nullptr);
    EXPECT_EQ(symbol_to_address("g_marker"), &g_marker);
    uintptr_t offset = 0;
    // One byte below the symbol at 0x3000, so the answer is the one at 0x2000 with distance 0xFFF.
    EXPECT_STREQ(address_to_symbol(reinterpret_cast<const void*>(0x2FFF), &offset), "lm::manager()");
    EXPECT_EQ(offset, 0xFFFu);
    // Lies below the lowest address in the table, 0x1000.
    EXPECT_EQ(address_to_symbol(reinterpret_cast<const void*>(0x10), &offset), nullptr);
    (void)markerFunction;
}

TEST_F(DebugConsole, RegisteredCommandsAndModuleTests) {
    // "i" collides with a built-in command and "b" with a registered one, so both duplicate checks
    // are covered.
    EXPECT_EQ(dbgConsoleAddCommand("i", "shadow", [](const char*) { return 0; }), -1);
    EXPECT_EQ(dbgConsoleAddCommand("b", "again", [](const char*) { return 0; }), -1);
    ASSERT_EQ(moduleTestRegister("echo", [](const char* args) { moduleTestLog("echo", "said %s\n", args); }, 0), 0);
    // The first word after modtest picks the test; the function receives the rest, "hello there".
    std::string out = run("modtest echo hello there");
    EXPECT_NE(out.find("ModuleTest for echo\n<BR><HR>\n<PRE>\nsaid hello there\n"), std::string::npos) << out;
    EXPECT_NE(run("modtestlist").find("   echo\n"), std::string::npos);
}

TEST_F(DebugConsole, Labels) {
    auto& host = testsupport::TestHost::get();
    host.console();
    ezj_skdb_show_addr_label(reinterpret_cast<const void*>(0x1004));
    uint32_t regs[32] = {};
    // Register 31 is ra, the last one printed; the names in the expected text are padded to four
    // characters.
    regs[31] = 0x80001234;
    ezj_skdb_show_econtext(regs);
    std::string out = host.console();
    EXPECT_NE(out.find("0x00001004 zjStart + 0x4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  s8=00000000   ra=80001234\n"), std::string::npos) << out;
}

TEST_F(DebugConsole, TaskTestMakesItsTasks) {
    // Expects every spawn to succeed, and depends on kTaskTestCount being 200.
    EXPECT_NE(run("tasktest").find("tasktest: 200 of 200 tasks created\n"), std::string::npos);
}

}  // namespace
