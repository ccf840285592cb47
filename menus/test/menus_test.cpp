// The menus in process, over the card's data manager and sessions: the attribute text, the
// flex session's commands and XML documents, and the standard menu's walk rules.
#include <gtest/gtest.h>


#include <string>

#include "config/dm/dm.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "services/zk/zk.h"
#include "config/sfs/sfs.h"
#include "config/tm/tm.h"
#include "menus/flex_menu.h"
#include "menus/std_menu.h"
#include "tests/support/test_host.h"

namespace {

// The data manager receives the addresses of these variables as storage for the keys, so they sit
// at namespace scope and outlive every test. The tests share them: a value committed by one test
// is what the next one reads.
uint32_t g_state = 0x08, g_method = 0x8000, g_address = 0;
char g_host[33] = "card1";

class Menus : public ::testing::Test {
protected:
    // The local static runs the set-up once per process, so the keys are created a single time
    // even if the suite is set up again. The data manager comes up before the first dmCreate call.
    static void SetUpTestSuite() {
        static bool done = [] {
            testsupport::TestHost::get();
            EXPECT_EQ(sfsInit(), 0);
            dmInit(0, DM_IMAGE_MAIN);
            brantleNLSInit();
            brantle_tmInit();
            // 0x0a000002 is 10.0.0.2. Swapped on a little-endian host it lies in memory as the
            // bytes 10, 0, 0, 2, which is why the tests look for 10.0.0.2.
            g_address = __builtin_bswap32(0x0a000002u);   // kept in network order
            dmCreateUint32(cKeyBrProtoStateExt, dmGetDefault, dmSetDefault, nullptr, 0x08, &g_state, 1);
            dmCreateUint32(cKeyTcpMethod, dmGetDefault, dmSetDefault, nullptr, 0x8000, &g_method, 1);
            dmCreateIpAddr(pellKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, g_address, &g_address, 1);
            // The limit of 32 characters leaves the last of g_host's 33 bytes for the terminator.
            dmCreateString(pellKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "card1", 32, g_host, 1);
            return true;
        }();
        (void)done;
    }
};

// Runs one XML command in the session, stores its error flag through the pointer and returns the
// document written. A refused command can leave the text empty, so callers check the flag as well.
std::string xml(menus::FlexMenuSession& s, uint8_t code, const std::string& text, bool* error) {
    menus::XMLReportInfo x;
    s.commandXML(code, text, x);
    *error = x.error;
    return x.writer.output().c_str();
}

// The id of the first element of the report whose label is the text.
std::string idOf(const std::string& report, const std::string& label) {
    // The label comes after the id inside an element, so the search finds the label first and then
    // goes back to the nearest element start. The 10 is the length of the searched prefix up to
    // and including its opening quote. The label must be in the report: from npos the backward
    // search would start at the end and give the last element's id.
    size_t at = report.find("<label>" + label + "</label>");
    size_t id = report.rfind("<elem id=\"", at);
    return report.substr(id + 10, report.find('"', id + 10) - id - 10);
}

TEST(MenuText, TheHelpGivesWayWhenTheAttributeTextGrowsTooLong) {
    menus::DDEString d;
    d.label = "\"IP\"";
    d.type = "ipaddr";
    d.extra = "value=1.2.3.4";
    d.help = "\"help\"";
    // With no id set the text starts at the label, and the short help is kept whole.
    EXPECT_EQ(d.expand(), "label=\"IP\", type=ipaddr, value=1.2.3.4, vis=1, access=1,help=\"help\"");
    d.id = 0x20;
    // The 200 characters push the text past its limit, so the help given above is replaced by the
    // fixed reference, while the id, label and value part stay.
    d.extra = std::string(200, 'x');
    std::string long_ = d.expand();
    const std::string tail = ",help=Refer Tessalink Guide";
    // Finding the last occurrence exactly one tail length before the end means the text ends with
    // it. The next check, with position 0, is the matching test for a prefix.
    EXPECT_EQ(long_.rfind(tail), long_.size() - tail.size());
    EXPECT_EQ(long_.rfind("id=0x20, ", 0), 0u);
}

// Walks the root page to its end, then enters and leaves one page, using a single session because
// the cursor and the current page live in it.
TEST_F(Menus, FlexTitlesNavigationAndTheirErrors) {
    menus::FlexMenuSession s(1, 0);
    menus::MenuResponse r;
    ASSERT_EQ(s.command(menus::kFlexTitle, "", &r), 0);
    EXPECT_NE(r.output.find(", root=1"), std::string::npos) << r.output;
    ASSERT_EQ(s.command(menus::kFlexFirst, "", &r), 0);
    ASSERT_FALSE(r.error);
    // The last element: next fails, empties the reply and keeps the cursor.
    std::string last;
    // The bound of 30 ends the loop if next never fails. The reply is saved before each step, so
    // after the failing one the variable still holds the last good element.
    for (int i = 0; i < 30 && !r.error; ++i) {
        last = r.output;
        s.command(menus::kFlexNext, "", &r);
    }
    EXPECT_TRUE(r.error);
    EXPECT_TRUE(r.output.empty());
    // One step back and one forward land on the last element only if the failed next left the
    // cursor there. Had it moved past the end, this next would fail again.
    s.command(menus::kFlexPrevious, "", &r);
    s.command(menus::kFlexNext, "", &r);
    EXPECT_EQ(r.output, last);
    // Into the TCP/IP page: its title no longer says root.
    bool error = false;
    std::string report = xml(s, menus::kFlexAll, "", &error);
    ASSERT_FALSE(error);
    // Takes the four characters after the opening quote, and the enter command below cuts them at
    // the closing quote, so ids of one to four characters work.
    std::string tcp = report.substr(report.rfind("<elem id=\"", report.find("<label>TCP/IP</label>")) + 10, 4);
    ASSERT_EQ(s.command(menus::kFlexEnter, "id=" + tcp.substr(0, tcp.find('"')), &r), 0);
    EXPECT_FALSE(r.error);
    s.command(menus::kFlexTitle, "", &r);
    EXPECT_EQ(r.output.find(", root=1"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind("title=\"TCP/IP\"", 0), 0u) << r.output;
    ASSERT_EQ(s.command(menus::kFlexLeave, "", &r), 0);
    EXPECT_FALSE(r.error);
    // The first leave returned to the root page, so there is no page left to go back to.
    s.command(menus::kFlexLeave, "", &r);
    EXPECT_TRUE(r.error);
}

TEST_F(Menus, FlexLocaleTakesOnlyNumbers) {
    menus::FlexMenuSession s(1, 0);
    bool error = false;
    EXPECT_EQ(xml(s, menus::kFlexLocale, "<locale language=\"en\" country=\"us\"/>", &error), "");
    EXPECT_TRUE(error);
    // Hexadecimal and decimal numbers are both accepted. The two documents that follow fail for
    // other reasons: a missing country, then a wrong element name.
    xml(s, menus::kFlexLocale, "<locale languageID=\"0x14\" countryID=\"102\"/>", &error);
    EXPECT_FALSE(error);
    xml(s, menus::kFlexLocale, "<locale languageID=\"20\"/>", &error);
    EXPECT_TRUE(error);
    xml(s, menus::kFlexLocale, "<other languageID=\"20\" countryID=\"1\"/>", &error);
    EXPECT_TRUE(error);
}

// Needs the host name still at card1, so it relies on running before the test that commits other
// names, which is the order of definition.
TEST_F(Menus, FlexElementsAreFoundInAnyPageAndTextsKeepToTheirCharacters) {
    menus::FlexMenuSession s(1, 0);
    bool error = false;
    std::string report = xml(s, menus::kFlexAll, "", &error);
    std::string host = idOf(report, "HOST NAME"), mask = idOf(report, "SUBNET MASK");
    // The mask sits in a page below the host name's: the second, whole-tree pass finds the
    // host name again after the search moved down.
    EXPECT_NE(xml(s, menus::kFlexElement, "id=" + mask, &error).find("<ip-address>"), std::string::npos);
    EXPECT_FALSE(error);
    EXPECT_NE(xml(s, menus::kFlexElement, "id=" + host, &error).find("<value>card1</value>"), std::string::npos);
    EXPECT_FALSE(error);
    xml(s, menus::kFlexElement, "id=0x7ffffff0", &error);
    EXPECT_TRUE(error);
    // Refused in both forms: a character outside the host name's set, and too long a name.
    for (const std::string& bad : {std::string("bad name"), std::string("a\"b"), std::string(33, 'a')}) {
        xml(s, menus::kFlexSetElement, "<elem id=\"" + host + "\"><value>" + bad + "</value></elem>", &error);
        EXPECT_TRUE(error) << bad;
        menus::MenuResponse r;
        s.command(menus::kFlexRoot, "", &r);
    }
    std::string set = xml(s, menus::kFlexSetElement, "<elem id=\"" + host + "\"><value>card-2</value></elem>", &error);
    EXPECT_FALSE(error);
    EXPECT_NE(set.find("<value>card-2</value>"), std::string::npos) << set;
    // The elem element is never closed, so the document itself is refused although the value would
    // be a valid name.
    xml(s, menus::kFlexSetElement, "<elem id=\"" + host + "\"><value>x</value>", &error);
    EXPECT_TRUE(error);
    // No address is refused and the stored one shown again; a part of 256 never parses.
    std::string ip = idOf(report, "IP ADDRESS");
    for (const char* bad : {"0.0.0.0", "10.0.0.256", "10.0.0"}) {
        std::string shown = xml(s, menus::kFlexSetElement, "<elem id=\"" + ip + "\"><value>" + bad + "</value></elem>", &error);
        EXPECT_TRUE(error) << bad;
        EXPECT_EQ(shown, "") << "a refused set answers nothing";
    }
    EXPECT_NE(xml(s, menus::kFlexElement, "id=" + ip, &error).find("<value>10.0.0.2</value>"), std::string::npos);
}

// Sets and commits twice in one session, so that a commit which left the session unable to record
// further changes would show in the second round.
TEST_F(Menus, AFlexSetAfterACommitOfTheSameSessionIsCommittedToo) {
    menus::FlexMenuSession s(1, 0);
    bool error = false;
    std::string host = idOf(xml(s, menus::kFlexAll, "", &error), "HOST NAME");
    for (const char* name : {"first-name", "second-name"}) {
        xml(s, menus::kFlexSetElement, "<elem id=\"" + host + "\"><value>" + name + "</value></elem>", &error);
        ASSERT_FALSE(error) << name;
        s.commit();
        char stored[33] = {};
        // Reads the key straight from the data manager and not through the session, which proves
        // the commit reached the store.
        dmGetString(pellKeyTcpConfigSysName, stored, sizeof stored, 0);
        EXPECT_STREQ(stored, name);
    }
    EXPECT_FALSE(s.isBusyMenu());
}

TEST_F(Menus, StandardWalkSkipsHiddenEntriesAndRefusesBadAddresses) {
    std::unique_ptr<menus::StdMenuSession> s(menus::menuCreate(0));
    menus::MenuResponse r;
    ASSERT_EQ(menus::menuCommand(s.get(), menus::kCmdFirst, &r), 0);
    EXPECT_EQ(r.label, "CFG NETWORK");
    EXPECT_EQ(r.value, "NO");
    // A closed gate keeps the walk on it.
    menus::menuCommand(s.get(), menus::kCmdNext, &r);
    EXPECT_EQ(r.label, "CFG NETWORK");
    // Increment changes the value shown and select takes it over. Only after both is the gate open
    // and does next move past it.
    menus::menuCommand(s.get(), menus::kCmdIncrement, &r);
    menus::menuCommand(s.get(), menus::kCmdSelect, &r);
    menus::menuCommand(s.get(), menus::kCmdNext, &r);
    EXPECT_EQ(r.label, "TCP/IP");
    menus::menuCommand(s.get(), menus::kCmdNext, &r);
    EXPECT_EQ(r.label, "CFG TCP/IP");
    menus::menuCommand(s.get(), menus::kCmdIncrement, &r);
    menus::menuCommand(s.get(), menus::kCmdSelect, &r);
    for (const char* label : {"BOOTP", "DHCP", "AUTO IP", "IP BYTE 1"}) {
        menus::menuCommand(s.get(), menus::kCmdNext, &r);
        EXPECT_EQ(r.label, label);
    }
    EXPECT_NE(r.output.find("value=10.0.0.2"), std::string::npos) << r.output;
    menus::menuCommand(s.get(), "value=10.0.0.256", &r);
    EXPECT_TRUE(r.error);
    EXPECT_NE(r.output.find("value=10.0.0.2,"), std::string::npos) << r.output;
    menus::menuCommand(s.get(), "value=10.0.0.9", &r);
    EXPECT_FALSE(r.error);
    EXPECT_NE(r.output.find("value=10.0.0.9"), std::string::npos) << r.output;
    // Off the TCP/IP switch, its linked menu is skipped: the walk goes from TCP/IP to what
    // follows the linked menu.
    menus::menuCommand(s.get(), menus::kCmdFirst, &r);
    menus::menuCommand(s.get(), menus::kCmdIncrement, &r);
    menus::menuCommand(s.get(), menus::kCmdSelect, &r);
    menus::menuCommand(s.get(), menus::kCmdNext, &r);
    // The same two steps that opened a gate before switch TCP/IP off here.
    menus::menuCommand(s.get(), menus::kCmdIncrement, &r);
    menus::menuCommand(s.get(), menus::kCmdSelect, &r);
    EXPECT_EQ(r.label, "TCP/IP");
    EXPECT_EQ(r.value, "OFF");
    menus::menuCommand(s.get(), menus::kCmdNext, &r);
    EXPECT_NE(r.label, "CFG TCP/IP");
    EXPECT_TRUE(r.visible);
    EXPECT_EQ(menus::menuCommand(nullptr, menus::kCmdNext, &r), -1);
}

}  // namespace
