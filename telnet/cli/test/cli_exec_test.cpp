// The executor of the configuration language and its row checks, staging into a session over
// the card's own keys, and a TFTP configuration file's lines run through it (codes and texts).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/keys/access_list_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/snmp_keys.h"
#include "config/keys/syslog_keys.h"
#include "config/sfs/sfs.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/tftp/tcp_tftp_report.h"
#include "netif/netif.h"
#include "telnet/cli/cli.h"
#include "tests/support/test_host.h"

namespace {

// Puts configuration lines through the parser and then the setter, and checks the result code, the
// value staged in a transaction session, the printed text and the report a TFTP line earns. The
// keys are registered once per process, some on the buffers below, before a session is opened.
// Each test has its own session, which is aborted at the end, not committed; the lines of one test
// share it, so a later line meets what an earlier one staged. Lines go in through run, which gives
// raw result codes, or through cliRunTftpLine, which turns them into status codes and syslog
// texts.
char g_location[256], g_getCommunity[33], g_setCommunity[33];
uint32_t g_facility = 0;

// Text is appended, so a message printed in several pieces can still be found whole. SetUp empties
// it, which keeps one test's output from satisfying the next.
std::string g_printed;
void capture(void*, const char* text) { g_printed += text; }

class CliExec : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static's initialiser runs once per process, so the keys are not registered again if
        // the suite is set up a second time. The lambda returns a bool, which rules out ASSERT
        // macros: a failed step is reported and the later ones still run.
        static bool done = [] {
            testsupport::TestHost::get();
            EXPECT_EQ(sfsInit(), 0);
            dmInit(0, DM_IMAGE_MAIN);
            brantle_tmInit();
            EXPECT_EQ(tcpConfigKeyInit(), 0);
            brantle_dataobjattrlibinit();
            tcpTransMgrReg();
            tcpTransMgrRegDataObjects();
            brantleAclSetEntryCheck(tcpValidateIPforAcl);   // as the start-up hands it over
            EXPECT_EQ(brantleAclInit(), 0);
            // The buffers behind these string keys are one byte larger than the length given here,
            // 256 for 255 and 33 for 32, which leaves room for the terminating null.
            dmCreateString(cKeySnmpSysLocation, dmGetDefault, dmSetDefault, nullptr, "", 255,
                           g_location, 1);
            dmCreateString(cKeySnmpGetCommunity, dmGetDefault, dmSetDefault, nullptr, "", 32,
                           g_getCommunity, 1);
            dmCreateString(cKeySnmpSetCommunity, dmGetDefault, dmSetDefault, nullptr, "", 32,
                           g_setCommunity, 1);
            dmCreateUint32(kKeySyslogFacility, dmGetDefault, dmSetDefault, nullptr, 6,
                           &g_facility, 1);
            cliSetPrinter(capture);
            return true;
        }();
        (void)done;
    }
    // The security flag and the captured text are globals, so they are reset here; a test that
    // expects 0 or searches the text depends on it.
    void SetUp() override {
        session_ = tmOpenSession(TM_CFG_TFTP | TM_MODE_READ_WRITE, nullptr);
        ASSERT_NE(session_, nullptr);
        cliSecurityChanged = 0;
        g_printed.clear();
        // The card's facts, with TCP/IP on (no key of the protocol switches in this process).
        facts_ = cliProductFacts();
        // Without this the rows that need TCP/IP would be refused, as the package check of
        // "host-name" shows once the facts are all zero.
        facts_.tcpip = 1;
        cliSetProductFacts(&facts_);
    }
    // The null replaces the pointer to facts_ before the fixture that holds it is destroyed.
    void TearDown() override {
        tmAbort(session_);
        cliSetProductFacts(nullptr);
    }

    // Parses a line and, if it is a setting, stages it in the test's session. The parser gets the
    // line twice, as constant text and as a writable, null-terminated copy; the copy stays alive
    // until the setter has used the words.
    int run(const std::string& line, int source = CLI_SRC_TFTP, void* output = nullptr) {
        std::vector<char> work(line.begin(), line.end());
        work.push_back('\0');
        const CliRow* row = nullptr;
        char* words[CLI_MAX_WORDS] = {};
        int count = 0;
        const int parsed = zkUtilTcpLineInterfaceParse(line.c_str(), work.data(), &row, words,
                                                       &count, source);
        // The offset of 1000 tells a line that never reached the setter from one that the setter
        // refused.
        if (parsed != CLI_OP_SET) return 1000 + parsed;
        return zkUtilTcpLineInterfaceSet(output, session_, row, words, count, source, 1, nullptr);
    }
    // The buffer starts zeroed, so a read that writes nothing comes back as an empty string.
    std::string text(uint32_t key) {
        char buffer[300] = {};
        tmGetValue(session_, key, buffer, sizeof buffer, 0, 0);
        return buffer;
    }
    // The odd starting value makes a read that stores nothing differ from an expected 0 or 1.
    // Index 0 goes with a last argument of 0, another index with 1.
    uint32_t word(uint32_t key, uint32_t index = 0) {
        uint32_t v = 0xdeadbeef;
        tmGetValue(session_, key, &v, 4, index, index != 0);
        return v;
    }

    tmSession_t session_ = nullptr;
    CliProduct facts_{};
};

// A case with a text is compared as a string, one with a null text as a number. The
// "mult-tcp-conn" rows store the opposite of the word: off gives 1 and enable gives 0. A missing
// value is an error for "host-name" but stages an empty string for "domain-name" and "location".
TEST_F(CliExec, GeneralRuleConvertsByTheKeysType) {
    struct Case { const char* line; int result; uint32_t key; const char* text; uint32_t number; };
    const Case cases[] = {
        {"host-name prn7", 0, pellKeyTcpConfigSysName, "prn7", 0},
        {"name: prn8", 0, pellKeyTcpConfigSysName, "prn8", 0},
        {"host-name", CLI_E_MISSING, 0, nullptr, 0},
        {"idle-timeout 300", 0, cKeyTcpIdleTimeout, nullptr, 300},
        {"idle-timeout", CLI_E_MISSING, 0, nullptr, 0},
        {"idle-timeout soon", CLI_E_INVALID_VALUE, 0, nullptr, 0},
        {"idle-timeout 1 2", CLI_E_INVALID_VALUE, 0, nullptr, 0},
        {"domain-name", 0, cKeyTcpDomainName, "", 0},
        {"location:  Room 4,  east  ", 0, cKeySnmpSysLocation, "Room 4,  east", 0},
        {"location", 0, cKeySnmpSysLocation, "", 0},
        {"ipv4-multicast off", 0, cKeyTcpIpv4Multicast, nullptr, 0},
        {"ipv4-multicast ENABLE", 0, cKeyTcpIpv4Multicast, nullptr, 1},
        {"ipv4-multicast maybe", CLI_E_INVALID_VALUE, 0, nullptr, 0},
        {"mult-tcp-conn OfF", 0, cKeyTcpMultTcpConn, nullptr, 1},
        {"mult-tcp-conn enable", 0, cKeyTcpMultTcpConn, nullptr, 0},
        {"mult-tcp-conn sometimes", CLI_E_INVALID_VALUE, 0, nullptr, 0},
        {"tftp-parameter-attribute tftp-ro", 0, cKeyTcpTftpAttribute, nullptr, 2},
    };
    // The order of the cases matters, as they share a session: "location" alone must empty the
    // text staged one line earlier, and "ipv4-multicast ENABLE" must turn the 0 from "off" into 1.
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.result) << c.line;
        if (c.result != 0) continue;
        if (c.text) EXPECT_EQ(text(c.key), c.text) << c.line;
        else EXPECT_EQ(word(c.key), c.number) << c.line;
    }
}

// Two different values and a single value other than "0" are both refused, while "0" or no value
// at all is accepted.
TEST_F(CliExec, PasswordNeedsTwoEqualValuesOrClears) {
    EXPECT_EQ(run("passwd abc abd"), CLI_E_INVALID_VALUE);
    // A refused password must leave the flag at 0; it becomes 1 only after the accepted pair
    // below.
    EXPECT_EQ(cliSecurityChanged, 0);
    EXPECT_EQ(run("passwd abc", CLI_SRC_TELNET), CLI_E_INVALID_VALUE);
    int output = 0;
    EXPECT_EQ(run("passwd s3cret s3cret", CLI_SRC_TELNET, &output), 0);
    EXPECT_NE(g_printed.find("NOTE - valid username is admin"), std::string::npos);
    EXPECT_EQ(cliSecurityChanged, 1);
    EXPECT_EQ(run("passwd 0"), 0);
    EXPECT_EQ(run("passwd"), 0);
}

// For the facility words the keyword is itself the value: "local3" stages 16 + 3 = 19.
// "syslog-facility" takes a number or such a word, so "local5" gives 21. "ip-config" takes phrases
// of two words in either case, but not a mixture such as "auto dhcp".
TEST_F(CliExec, WordsOfTheirOwnKeys) {
    struct Case { const char* line; int result; uint32_t key; uint32_t number; };
    const Case cases[] = {
        {"local3", 0, 0x88011006, 19},
        {"log_lpr", 0, 0x88011006, 6},
        {"syslog-facility 23", 0, 0x88011006, 23},
        {"syslog-facility local5", 0, 0x88011006, 21},
        {"ip-config auto ip", 0, cKeyTcpMethod, TCP_METHOD_AUTOIP},
        {"ip-config USER specified", 0, cKeyTcpMethod, TCP_METHOD_MANUAL},
        {"ip-config dhcp", 0, cKeyTcpMethod, TCP_METHOD_DHCP},
        {"ip-config auto dhcp", CLI_E_INVALID_VALUE, 0, 0},
        {"ip-config", CLI_E_MISSING, 0, 0},
    };
    for (const Case& c : cases) {
        // From the telnet side: "ip-config" is not settable from a file.
        EXPECT_EQ(run(c.line, CLI_SRC_TELNET), c.result) << c.line;
        if (c.result == 0) EXPECT_EQ(word(c.key), c.number) << c.line;
    }
}

// "allow 0" empties the list, and the index key then counts the entries added, from 0 up to the
// limit of 10.
TEST_F(CliExec, AccessListFillsToTenFromAFile) {
    EXPECT_EQ(run("allow 0"), 0);
    EXPECT_EQ(word(pellKeyAccessListIndex), 0u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(run("allow 10.0." + std::to_string(i) + ".0 255.255.255.0"), 0) << i;
    EXPECT_EQ(word(pellKeyAccessListIndex), 10u);
    EXPECT_EQ(run("allow 10.0.99.0 255.255.255.0"), CLI_E_LIST_FULL);
    // The full list is noticed before the address is looked at, so this bad address earns the same
    // code as a good one. Once the list is emptied, the same line is refused for its value.
    EXPECT_EQ(run("allow 10.0.300.0"), CLI_E_LIST_FULL);
    EXPECT_EQ(run("allow 0"), 0);
    EXPECT_EQ(run("allow 10.0.300.0"), CLI_E_INVALID_VALUE);
    EXPECT_EQ(run("allow 192.0.2.7"), 0);
    uint8_t e[8];
    // An entry is eight bytes, the address and then the mask. No mask was given, so it is filled
    // with 255s. The ASSERT stops the test before the uninitialised bytes could be compared.
    ASSERT_EQ(tmGetValue(session_, pellKeyAccessListEntries, e, 8, 0, 1), 0u);
    EXPECT_EQ(std::vector<uint8_t>(e, e + 8),
              (std::vector<uint8_t>{192, 0, 2, 7, 255, 255, 255, 255}));   // one host
}

// Text with a non-hex digit is refused, and so is one of 261 digits, which would fill 131 bytes;
// with the six bytes in front that makes 137, one more than the buffer read below.
TEST_F(CliExec, DuidAndPeripheralUpgradeRecords) {
    EXPECT_EQ(run("duid " + std::string(261, 'a')), CLI_E_INVALID_VALUE);
    EXPECT_EQ(run("duid abz"), CLI_E_INVALID_VALUE);
    EXPECT_EQ(run("duid abc"), 0);
    uint8_t duid[136] = {};
    ASSERT_EQ(tmGetValue(session_, cKeyTcpDuid, duid, sizeof duid, 0, 0), 0u);
    // The three digits of "abc" are padded in front to the two bytes 0a bc, which sit at offsets 6
    // and 7. The first byte counts these two and the five bytes before them, so it is 7.
    EXPECT_EQ(duid[0], 2 + 5);
    EXPECT_EQ(duid[6], 0x0a);
    EXPECT_EQ(duid[7], 0xbc);
    EXPECT_EQ(run("peripheral-upgrade \"Model X\" \"2.1\" \"fw/x.bin\""), 0);
    // The record has fixed places for its three strings: offsets 0, 80 and 89 of 154 bytes. The
    // quotes are removed, and the blank inside the first string is kept.
    uint8_t up[154] = {};
    ASSERT_EQ(tmGetValue(session_, cKeyTcpPeripheralUpgrade, up, sizeof up, 0, 0), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(up), "Model X");
    EXPECT_STREQ(reinterpret_cast<char*>(up + 80), "2.1");
    EXPECT_STREQ(reinterpret_cast<char*>(up + 89), "fw/x.bin");
}

// Tells the refusals apart: a row closed to the source gives a read-only code, with one of its own
// for telnet, while a row the product lacks gives CLI_E_NOT_AVAILABLE.
TEST_F(CliExec, RowChecksRefuseByProductSourceAndKey) {
    // Not settable from a file; read-only rows from nowhere.
    EXPECT_EQ(run("ip 10.1.2.3"), CLI_E_READ_ONLY);
    EXPECT_EQ(run("cold-reset 1"), CLI_E_READ_ONLY);
    EXPECT_EQ(run("config-server 1.2.3.4", CLI_SRC_TELNET), CLI_E_TELNET_READ_ONLY);
    // A USB-only row on a product without USB, and a key this card does not have.
    int output = 0;
    EXPECT_EQ(run("usb-mode AUTO", CLI_SRC_TELNET, &output), CLI_E_NOT_AVAILABLE);
    EXPECT_NE(g_printed.find("Invalid command, please try again"), std::string::npos);
    EXPECT_EQ(run("panic-behavior JUST_HALT"), CLI_E_NOT_AVAILABLE);
    CliProduct usb = facts_;
    usb.usb = 1;
    cliSetProductFacts(&usb);
    const CliRow* row = pell_command_line_table;
    while (std::strcmp(row->keyword, "usb-mode") != 0) ++row;
    EXPECT_EQ(zkUtilTcpPackageKeyCheck(row), 1);
    // With zeroed facts both rows fail the package check: "usb-mode", which passed a moment ago
    // with usb set, and "host-name", which needs tcpip.
    CliProduct nothing{};
    cliSetProductFacts(&nothing);
    EXPECT_EQ(zkUtilTcpPackageKeyCheck(row), 0);
    row = pell_command_line_table;
    while (std::strcmp(row->keyword, "host-name") != 0) ++row;
    EXPECT_EQ(zkUtilTcpPackageKeyCheck(row), 0);      // TCP/IP off
}

// "ip" is closed to a file even for the administrator yet open to telnet without one. The lock
// closes "host-name" to an administrator too, and "cold-reset" is read-only with no lock set.
TEST_F(CliExec, ReadOnlyFollowsSourceAccessAndAdministrator) {
    auto rowOf = [](const char* k) {
        // The walk ends at the end row, whose keyword is null, so a misspelt keyword yields that
        // row and not a pointer past the table.
        const CliRow* r = pell_command_line_table;
        while (r->keyword && std::strcmp(r->keyword, k) != 0) ++r;
        return r;
    };
    struct Case { const char* keyword; int lock, source, admin, readOnly; };
    const Case cases[] = {
        {"host-name", 0, CLI_SRC_TFTP, 0, 0},   {"host-name", 1, CLI_SRC_TELNET, 1, 1},
        {"ip", 0, CLI_SRC_TFTP, 1, 1},          {"ip", 0, CLI_SRC_TELNET, 0, 0},
        {"parm-file", 0, CLI_SRC_TELNET, 1, 0}, {"parm-file", 0, CLI_SRC_TFTP, 0, 0},
        {"last-config-ip", 0, CLI_SRC_TELNET, 1, 1}, {"cold-reset", 0, CLI_SRC_TFTP, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zkUtilTcpReadOnly(c.lock, rowOf(c.keyword), c.source, c.admin), c.readOnly)
            << c.keyword << " " << c.source;
}

// What a file's run reports.
struct Capture : tcpmgr::TftpReport {
    // Calls are kept in order as pairs, so one comparison checks the code together with its text.
    std::vector<std::pair<uint32_t, std::string>> raised;
    std::vector<std::pair<int, std::string>> logged;
    void raise(uint32_t code, const std::string& text) override { raised.emplace_back(code, text); }
    void syslog(int message, const std::string& text) override { logged.emplace_back(message, text); }
};

// Runs each line as number 7 and checks both channels, because a refusal may use only one:
// "usb-mode" fails the package check and sends a notice without raising a code.
TEST_F(CliExec, TftpLineEachRefusalRaisesItsCodeAndText) {
    struct Case {
        std::string line;
        uint32_t code;         // 0: none raised
        std::string status;
        int message;           // 0: nothing sent
        std::string syslog;
    };
    // 7 characters and 290 more make 297, above the limit of 281.
    const std::string longSecret = "passwd " + std::string(290, 'q');
    // "ip" is refused as read-only, which has no case in the switch, so it ends in the last branch
    // as an invalid parameter. "bogus-keyword" and "panic-behavior" share a message but not a
    // code: 0x4b is for a keyword the parser does not know, 0x4a for one the setter refuses. The
    // long location's label is cut at 30 characters: 12 for "7: location " and 18 of the value.
    const Case cases[] = {
        {"host-name prn1", 0, "", 0, ""},
        {"# nothing", 0, "", 0, ""},
        {"", 0, "", 0, ""},
        {"help", 0, "", 0, ""},
        {"bogus-keyword 1", 0x4b, "7: bogus-keyword 1", 39, "TFTP Error Unknown Keyword - Line #7: bogus-keyword 1"},
        {":ip 1.2.3.4", 0x4b, "7: :ip 1.2.3.4", 39, "TFTP Error Unknown Keyword - Line #7: :ip 1.2.3.4"},
        {"idle-timeout", 0x4b, "7: idle-timeout", 39, "TFTP Error Missing Parameter - Line #7: idle-timeout"},
        {"idle-timeout later", 0x4c, "7: idle-timeout later", 39, "TFTP Error Invalid Parameter - Line #7: idle-timeout later"},
        {"ip 10.1.2.3", 0x4c, "7: ip 10.1.2.3", 39, "TFTP Error Invalid Parameter - Line #7: ip 10.1.2.3"},
        {"usb-mode AUTO", 0, "", 40, "Feature not available - Line #7: usb-mode AUTO"},
        {"panic-behavior JUST_HALT", 0x4a, "7: panic-behavior JUST_HALT", 39, "TFTP Error Unknown Keyword - Line #7: panic-behavior JUST_HALT"},
        {"passwd abc abd", 0x62, "", 39, "Invalid Password"},
        // Too long: refused whole; a secret's line is named by its keyword.
        {longSecret, 0x49, "7: passwd", 39, "7: passwd"},
        {"location " + std::string(290, 'r'), 0x49, ("7: location " + std::string(30, 'r')).substr(0, 30), 39,
         ("7: location " + std::string(30, 'r')).substr(0, 30)},
    };
    // A new report for each case keeps the expected count at one or none.
    for (const Case& c : cases) {
        Capture report;
        cliRunTftpLine(session_, 7, c.line, false, report);
        SCOPED_TRACE(c.line);
        if (c.code) {
            // ASSERT, not EXPECT, since the next line reads the first element.
            ASSERT_EQ(report.raised.size(), 1u) << c.line;
            EXPECT_EQ(report.raised[0], std::make_pair(c.code, c.status)) << c.line;
        } else {
            EXPECT_TRUE(report.raised.empty()) << c.line;
        }
        if (c.message) {
            ASSERT_EQ(report.logged.size(), 1u) << c.line;
            EXPECT_EQ(report.logged[0], std::make_pair(c.message, c.syslog)) << c.line;
        } else {
            EXPECT_TRUE(report.logged.empty()) << c.line;
        }
    }
    // The refused lines staged nothing: the long location is not cut into the session.
    char location[300] = {};
    // The read itself must succeed, because this suite registers the location key; only the text
    // has to be empty.
    ASSERT_EQ(tmGetValue(session_, cKeySnmpSysLocation, location, sizeof location, 0, 0), 0u);
    EXPECT_STREQ(location, "");
}

TEST_F(CliExec, TftpLineTheEleventhAccessEntryIsTooLong) {
    Capture report;
    cliRunTftpLine(session_, 1, "allow 0", false, report);
    for (int i = 0; i < 11; ++i)
        cliRunTftpLine(session_, 2 + i, "allow 10.9." + std::to_string(i) + ".1", false, report);
    // One report collects all twelve lines, so a size of 1 also proves that the first eleven
    // raised nothing.
    ASSERT_EQ(report.raised.size(), 1u);
    EXPECT_EQ(report.raised[0], std::make_pair(0x4du, std::string("12: allow 10.9.10.1")));
    EXPECT_EQ(report.logged[0].second, "TFTP Error Access To Long - Line #12: allow 10.9.10.1");
}

}  // namespace
