// A TFTP configuration file's lines run through the command table: what each refusal raises
// and sends to syslog, and what is staged.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/sfs/sfs.h"
#include "config/tm/tm.h"
#include "ipconfig/ipconfig.h"
#include "ipconfig/tcp_mgr_private.h"
#include "ipconfig/tcp_tftp_report.h"
#include "netif/netif.h"
#include "telnet/cli/cli.h"
#include "tests/support/test_host.h"

namespace {

// Runs whole lines of a configuration file through cliRunTftpLine and checks what comes out: the
// status code raised, the syslog message sent and what the session holds afterwards. This
// structure stands in for the real report and keeps the calls in order, each as a pair of number
// and text. The fixture registers the keys once per process and then gives each test a new
// session, which it aborts at the end.
struct Capture : tcpmgr::TftpReport {
    std::vector<std::pair<uint32_t, std::string>> raised;
    std::vector<std::pair<int, std::string>> logged;
    void raise(uint32_t code, const std::string& text) override { raised.emplace_back(code, text); }
    void syslog(int message, const std::string& text) override { logged.emplace_back(message, text); }
};

// Holds the session and the product facts for one test. The facts are a member because
// cliSetProductFacts takes their address, and TearDown hands over null before they go.
class TftpRunLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A static initialiser, so a repeated set-up of the suite does not register the keys
        // twice.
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
            return true;
        }();
        (void)done;
    }
    void SetUp() override {
        session_ = tmOpenSession(TM_CFG_TFTP | TM_MODE_READ_WRITE, nullptr);
        facts_ = cliProductFacts();
        facts_.tcpip = 1;   // no key of the protocol switches in this process
        cliSetProductFacts(&facts_);
    }
    void TearDown() override {
        tmAbort(session_);
        cliSetProductFacts(nullptr);
    }
    tmSession_t session_ = nullptr;
    CliProduct facts_{};
};

// Covers both ways a line can pass without a report: it is staged, as "host-name prn1", or it is
// nothing to set, as a comment, an empty line or "help".
TEST_F(TftpRunLine, EachRefusalRaisesItsCodeAndText) {
    struct Case {
        std::string line;
        uint32_t code;         // 0: none raised
        std::string status;
        int message;           // 0: nothing sent
        std::string syslog;
    };
    // At 297 characters the line is over the limit of 281, though the dropped flag passed below is
    // false; the length alone gets it refused.
    const std::string longSecret = "passwd " + std::string(290, 'q');
    // The password refusal raises its code with an empty text, so neither value reaches the
    // report. The long password line is labelled "7: passwd", while the long location keeps its
    // first 30 characters, label included.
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
    for (const Case& c : cases) {
        Capture report;
        cliRunTftpLine(session_, 7, c.line, false, report);
        SCOPED_TRACE(c.line);
        if (c.code) {
            // Stops this test before the first element of an empty list could be read.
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
    // Here the read has to fail, so a nonzero result is the proof; there is no text to compare.
    EXPECT_NE(tmGetValue(session_, 0x980a0003u, location, sizeof location, 0, 0), 0u);
}

// The eleven entries carry line numbers 2 to 12, and only the last, 2 + 10 = 12, finds the list
// full.
TEST_F(TftpRunLine, TheEleventhAccessEntryIsTooLong) {
    Capture report;
    cliRunTftpLine(session_, 1, "allow 0", false, report);
    for (int i = 0; i < 11; ++i)
        cliRunTftpLine(session_, 2 + i, "allow 10.9." + std::to_string(i) + ".1", false, report);
    // The same report serves all the lines, so this also shows that "allow 0" and the first ten
    // entries were accepted without a code.
    ASSERT_EQ(report.raised.size(), 1u);
    EXPECT_EQ(report.raised[0], std::make_pair(0x4du, std::string("12: allow 10.9.10.1")));
    EXPECT_EQ(report.logged[0].second, "TFTP Error Access To Long - Line #12: allow 10.9.10.1");
}

}  // namespace
