// The printer's control panel and configuration-page printer against the card's task
// "pellprui", over the message channels "menu" and "config".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/dm/dm.h"
#include "config/nls/nls.h"
#include "config/nm/nm.h"
#include "host/kernel/host_api.h"
#include "host/printer/printer_sim.h"
#include "platform/os/os.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/common/iio_packet.h"
#include "printerlink/printerlink.h"
#include "printerlink/prui/prui.h"
#include "printerlink/test/link_boot.h"
#include "printerlink/test/loopback_client.h"
#include "tests/support/test_host.h"

namespace printerlink {
namespace {

using namespace std::chrono_literals;
using printer::LinkInfo;
using printer::PanelReply;
constexpr auto kWait = 5000ms;
constexpr uint16_t kFmpPortForTest = 9032, kTestPortForTest = 9033;

// The loopback ports 9032 and 9033 are the task's own only in a network namespace of this
// test; without one (not root) the local-client tests are skipped.
bool g_own_network = false;

void boot() {
    static bool booted = [] {
        g_own_network = test::ownNetwork();
        testsupport::TestHost::get();
        semVslLibInit();
        if (taskLibInit() != 0 || nmInit() != 0 || dmInit(0, DM_IMAGE_MAIN) != 0) return false;
        static unsigned char lan[64] = {};
        // The LAN interface is up: the task opens its loopback listeners.
        if (g_own_network && dmCreateUint32(0x084b0006, dmGetDefault, dmSetDefault, nullptr, 3, lan, 1) != 0)
            return false;
        hlioInit();
        brantle_pruiInit();
        return pruiActv() == 0;
    }();
    ASSERT_TRUE(booted);
}

// The task ends before the program's statics go.
class StopTask : public ::testing::Environment {
    void TearDown() override { EXPECT_EQ(pruiStop(), 0); }
};
const auto* g_stop_task = ::testing::AddGlobalTestEnvironment(new StopTask);

// A flexible menu of two lines and a configuration page of three, as the menus and the page
// generator would register them.
class TwoLineMenu : public PruiFlexMenuSession {
public:
    int command(uint8_t code, const std::string& text, PruiMenuResponse* r) override {
        if (code == 0x82) r->output = "Network Settings";
        else if (code == 0x84) r->output = "IPv4 Address";
        else r->error = true;
        r->attributes[0] = code == 0x82;
        last_text = text;
        return 0;
    }
    int commandXML(uint8_t, const std::string&, std::string* report, bool*) override {
        *report = filler ? "<menu>" + std::string(filler, 'x') + "</menu>" : "<menu/>";
        return 0;
    }
    int commit() override { return 0; }
    bool isBusyMenu() const override { return false; }
    std::string last_text;
    size_t filler = 0;   // characters inside the report's element
};

int threeLines(int line, char* text, int size, uint32_t* flags, int page) {
    static const char* lines[] = {"ZK Tessalink card", "", "IP Address: 192.0.2.10"};
    if (line < 1 || line > 3) return -1;
    snprintf(text, size_t(size), "%s%s", lines[line - 1], page == 2 ? " (security)" : "");
    *flags = line == 1 ? 1 : 0;
    return int(strlen(text));
}

class PrinterPanel : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        bpUseKeys(nullptr);   // the data manager's
        sim_ = linktest::attachPrinter({});
        ASSERT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.registered && i.menu_type; }, 15s));
    }
    void TearDown() override {
        linktest::detachPrinter(sim_.get());
        EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
    }
    std::unique_ptr<printer::PrinterSim> sim_;
};

TEST_F(PrinterPanel, MenusOpenAndShowTheirFirstLine) {
    PanelReply title = sim_->menuRequest(0, "", kWait);
    ASSERT_TRUE(title.answered);
    EXPECT_EQ(title.status, 0);
    EXPECT_EQ(title.text, nlsGetStrPtr(73, NLS_LANG_ENGLISH));
    EXPECT_EQ(title.length, title.text.size() + 5);

    // Without the menus a session cannot open.
    PanelReply refused = sim_->menuRequest(12, "", kWait);
    ASSERT_TRUE(refused.answered);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(sim_->menuRequest(15, "", kWait).status, 1) << "no session";

    auto menu = std::make_shared<TwoLineMenu*>(nullptr);
    PruiServices s;
    s.flexMenuCreate = [menu](int type, int flags) {
        EXPECT_EQ(type, 2);   // the panel's session for menu type 5
        EXPECT_EQ(flags, 0);
        auto m = std::make_unique<TwoLineMenu>();
        *menu = m.get();
        return std::unique_ptr<PruiFlexMenuSession>(std::move(m));
    };
    pruiUseServices(s);
    PanelReply open = sim_->menuRequest(12, "", kWait);
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.length, 5u);
    PanelReply first = sim_->menuRequest(15, "top", kWait);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.text, "Network Settings");
    EXPECT_EQ(first.flags, 4);
    ASSERT_TRUE(*menu);
    EXPECT_EQ((*menu)->last_text, "top");
    EXPECT_EQ(sim_->menuRequest(16, "", kWait).text, "IPv4 Address");
    PanelReply failed = sim_->menuRequest(24, "", kWait);
    EXPECT_EQ(failed.flags, 8) << "the command's error flag";
    EXPECT_EQ(sim_->menuRequest(14, "", kWait).length, 5u);
    EXPECT_EQ(sim_->menuRequest(15, "", kWait).status, 1) << "the session is closed";
    EXPECT_EQ(sim_->menuRequest(3, "", kWait).status, 1) << "standard commands on a flexible menu";
}

TEST_F(PrinterPanel, ConfigurationPageLinesUntilTheEnd) {
    std::vector<std::string> lines;
    // Page 2 is the security page.
    PanelReply title = sim_->configPageLine(0, 2, kWait);
    EXPECT_EQ(title.text, nlsGetStrPtr(284, NLS_LANG_ENGLISH));
    EXPECT_EQ(title.flags, 7);

    PruiServices s;
    s.configPageLine = threeLines;
    pruiUseServices(s);
    ASSERT_TRUE(sim_->printConfigPage(1, &lines, 50, kWait));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], nlsGetStrPtr(31, NLS_LANG_ENGLISH));
    EXPECT_EQ(lines[1], "ZK Tessalink card");
    EXPECT_EQ(lines[2], " ") << "an empty line is sent as a blank";
    EXPECT_EQ(lines[3], "IP Address: 192.0.2.10");
    EXPECT_EQ(sim_->configPageLine(1, 1, kWait).flags, 1) << "emphasised";
    EXPECT_EQ(sim_->configPageLine(3, 1, kWait).flags, 4);
    PanelReply end = sim_->configPageLine(4, 1, kWait);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(end.length, 4u);
    EXPECT_EQ(end.flags, 0);
    EXPECT_EQ(sim_->configPageLine(1, 3, kWait).status, 1) << "no such page";
}

// The message channel answers one request at a time, in order, whatever the printer sends.
TEST_F(PrinterPanel, RequestsInARowAreAnsweredInOrder) {
    std::vector<uint32_t> tags;
    for (uint32_t line = 0; line < 6; ++line) {
        printer::PgpRequest r;
        r.code = 5;
        r.word24 = line % 2;
        r.word28 = 1 + line % 2;
        tags.push_back(sim_->sendPgp(r));
    }
    for (size_t i = 0; i < tags.size(); ++i) {
        auto reply = sim_->waitReply(tags[i], kWait);
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(reply->header.status, 0);
        if (i % 2 == 0) {
            EXPECT_EQ(reply->header.length, strlen(nlsGetStrPtr(31, NLS_LANG_ENGLISH)) + 5) << i;
        }
    }
}

std::string fmpRequest(uint32_t handle, uint8_t command, const std::string& text) {
    std::string h(16, '\0');
    auto be32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) h[at + size_t(k)] = char(v >> (24 - 8 * k));
    };
    be32(4, handle);
    h[8] = char(command);
    be32(12, uint32_t(text.size()));
    return h + text;
}

struct FmpReply {
    uint32_t handle = 0;
    uint8_t status = 0xff, flags = 0;
    std::string data;
};

FmpReply fmpExchange(test::Client& c, uint32_t handle, uint8_t command, const std::string& text = "") {
    c.send(fmpRequest(handle, command, text));
    std::string h = c.exactly(16);
    FmpReply r;
    if (h.size() != 16) return r;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | uint8_t(h[at + size_t(k)]);
        return v;
    };
    r.handle = be32(4);
    r.status = uint8_t(h[9]);
    r.flags = uint8_t(h[11]);
    r.data = c.exactly(be32(12));
    return r;
}

TEST_F(PrinterPanel, FlexMenuProtocolSessionsAndTheBusyPage) {
    if (!g_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    PruiServices s;
    s.flexMenuCreate = [](int type, int) {
        EXPECT_EQ(type, 3);
        return std::unique_ptr<PruiFlexMenuSession>(std::make_unique<TwoLineMenu>());
    };
    pruiUseServices(s);
    test::Client fmp(kFmpPortForTest);
    ASSERT_TRUE(fmp.ok());
    EXPECT_EQ(fmpExchange(fmp, 0x1234, 1).status, 1) << "a handle never returned";
    FmpReply open = fmpExchange(fmp, 0, 0);
    ASSERT_EQ(open.status, 0);
    ASSERT_NE(open.handle, 0u);
    FmpReply xml = fmpExchange(fmp, open.handle, 5);
    EXPECT_EQ(xml.status, 0);
    EXPECT_EQ(xml.data, std::string("<menu/>", 8)) << "the report with its terminating zero";
    EXPECT_EQ(fmpExchange(fmp, open.handle, 3).status, 2);
    EXPECT_EQ(fmpExchange(fmp, open.handle, 9).status, 2);
    EXPECT_EQ(fmpExchange(fmp, open.handle, 1).status, 0);
    EXPECT_EQ(fmpExchange(fmp, open.handle, 2).status, 0);
    EXPECT_EQ(fmpExchange(fmp, open.handle, 4, "x").status, 1) << "destroyed";

    // Two local connections at most: the third is told the task is busy.
    test::Client second(kTestPortForTest);
    ASSERT_TRUE(second.ok());
    std::this_thread::sleep_for(100ms);
    test::Client third(kFmpPortForTest);
    ASSERT_TRUE(third.ok());
    std::string busy = third.all();
    EXPECT_EQ(busy.rfind("HTTP/1.1 200 OK\nCache-Control: no-cache\nContent-Length: ", 0), 0u) << busy;
    EXPECT_NE(busy.find("Busy.  Max connections exceeded.  Try again later."), std::string::npos);
}

TEST_F(PrinterPanel, FlexMenuProtocolRefusesAReportLargerThanItsPacket) {
    if (!g_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    static std::atomic<size_t> filler{0};
    PruiServices s;
    s.flexMenuCreate = [](int, int) {
        auto m = std::make_unique<TwoLineMenu>();
        m->filler = filler;
        return std::unique_ptr<PruiFlexMenuSession>(std::move(m));
    };
    pruiUseServices(s);
    test::Client fmp(kFmpPortForTest);
    ASSERT_TRUE(fmp.ok());
    // "<menu>" and "</menu>" around the filler: 13 characters, and the terminating zero.
    for (size_t n : {size_t(16383 - 13), size_t(16384 - 13)}) {
        filler = n;
        FmpReply open = fmpExchange(fmp, 0, 0);
        ASSERT_EQ(open.status, 0);
        FmpReply xml = fmpExchange(fmp, open.handle, 5);
        if (n + 13 <= 16383) {
            EXPECT_EQ(xml.status, 0);
            EXPECT_EQ(xml.data.size(), n + 14);
            EXPECT_EQ(xml.data.substr(n + 6), std::string("</menu>", 8)) << "whole, never cut";
        } else {
            EXPECT_EQ(xml.status, 1);
            EXPECT_TRUE(xml.data.empty()) << xml.data.size();
        }
        EXPECT_EQ(fmpExchange(fmp, open.handle, 2).status, 0);
    }
}

TEST_F(PrinterPanel, HttpInterfaceRedirectsAndReports) {
    if (!g_own_network) GTEST_SKIP() << "needs a network namespace of its own (root)";
    PruiServices s;
    s.flexMenuCreate = [](int, int) { return std::unique_ptr<PruiFlexMenuSession>(std::make_unique<TwoLineMenu>()); };
    pruiUseServices(s);
    auto get = [](const std::string& path) {
        std::string page;
        // The task may not yet have seen the earlier connections close.
        for (int i = 0; i < 40; ++i) {
            test::Client c(kTestPortForTest);
            EXPECT_TRUE(c.ok());
            c.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
            page = c.all();
            if (page.find("Max connections exceeded") == std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        return page;
    };
    EXPECT_NE(get("/menu/home").find("/menu/top"), std::string::npos);
    EXPECT_EQ(get("/elsewhere").rfind("HTTP/1.1 301 Resource Moved\nLocation: /menu/home\n", 0), 0u);
    std::string made = get("/menu/sessionId=0");
    size_t at = made.find("Location: /menu/sessionId=0x");
    ASSERT_NE(at, std::string::npos) << made;
    std::string location = made.substr(at + 10, made.find('\n', at) - at - 10);
    std::string page = get(location);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\n", 0), 0u);
    EXPECT_NE(page.find("<menu/>"), std::string::npos);
    EXPECT_NE(get("/menu/sessionId=0x7").find("Flex Menus Error - last command did not work"), std::string::npos);
    EXPECT_NE(get("/menu/sessionId=2").find("Location: /menu/home"), std::string::npos);
}

}  // namespace
}  // namespace printerlink
