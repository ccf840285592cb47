// The card's link against the simulated printer: it comes up, follows the printer's status,
// refuses malformed packets and keeps the printer's guard areas intact.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "host/kernel/host_api.h"
#include "host/printer/printer_control.h"
#include "host/printer/printer_requests.h"
#include "host/printer/printer_sim.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "platform/os/os.h"
#include "host/kernel/host_internal.h"
#include "printerlink/iio/iio_mgr.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio/qio_dma_mgr.h"
#include "printerlink/qio/qio_crb.h"
#include "printerlink/test/fake_keys.h"
#include "printerlink/test/link_boot.h"
#include "tests/support/test_host.h"
#include "tests/support/eventually.h"

namespace printerlink {
namespace {

using namespace std::chrono_literals;
using printer::LinkInfo;
using printer::PgpRequest;

constexpr auto kLinkUp = 15s;

void boot() {
    ASSERT_TRUE(linktest::bootTaskLayer());
}

using linktest::startCard;

class PrinterLink : public ::testing::Test {
protected:
    void SetUp() override {
        boot();
        bpUseKeys(keys());
        printer::PrinterSim::Options o;
        tune(&o.profile);
        sim_ = linktest::attachPrinter(std::move(o), [this] { ++resets_; });
    }
    void TearDown() override {
        linktest::detachPrinter(sim_.get());
        EXPECT_TRUE(sim_->brokenGuards().empty()) << sim_->brokenGuards().front();
    }
    virtual void tune(printer::Profile*) {}
    virtual BpKeys* keys() { return &keys_; }

    bool registered() {
        return sim_->waitFor([](const LinkInfo& i) { return i.registered && i.menu_type; }, kLinkUp);
    }
    template <typename F>
    bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
        return zjtest::eventually(f, limit);
    }

    test::FakeKeys keys_;
    std::unique_ptr<printer::PrinterSim> sim_;
    std::atomic<int> resets_{0};
};

TEST_F(PrinterLink, DefaultPrinterReachesTheRegisteredState) {
    ASSERT_TRUE(registered());
    EXPECT_TRUE(eventually([&] { return keys_.u32(key::kMenuType) == 5; }));
    LinkInfo i = sim_->info();
    EXPECT_TRUE(i.identified);
    EXPECT_EQ(i.config_page_registrations, 2);
    EXPECT_EQ(i.menu_registrations, 1);
    EXPECT_EQ(keys_.u32(key::kBpState), kBpRegistered);
    EXPECT_EQ(keys_.str(key::kModel), "ZK LaserPrinter 9000");
    EXPECT_EQ(keys_.u32(key::kPageLanguages), 5u);
    EXPECT_EQ(keys_.u32(key::kHasPjl), 1u);
    EXPECT_EQ(keys_.str(key::kStatusText0), "10001 READY");
    EXPECT_EQ(keys_.str(key::kDeviceId), sim_->profile().deviceId());
    EXPECT_EQ(keys_.str(key::kPeripheralName), "ZK LaserPrinter 9000");
    EXPECT_EQ(keys_.str(key::kPeripheralType), "LaserWriter");
    EXPECT_EQ(keys_.u32(key::kPrintChannels), 8u);
    EXPECT_EQ(keys_.u32(key::kInterfaceVersion), 0x109u);
    // The rest of the carriers come after the registrations and stay with the card.
    EXPECT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.carriers_held == 4; }, 5s));
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
    EXPECT_TRUE(sim_->guardsIntact());
}

TEST_F(PrinterLink, StatusByteReachesItsKeyWithAChangeRecord) {
    ASSERT_TRUE(registered());
    ASSERT_TRUE(eventually([&] { return keys_.has(key::kStatusOffline); }));
    uint32_t changes = keys_.u32(key::kStatusChanges);
    if (changes == 0xDEADBEEF) changes = 0;
    sim_->setStatusByte(2, 1);   // paper out
    ASSERT_TRUE(eventually([&] { return keys_.u32(key::kStatusPaper) == 1; }));
    EXPECT_EQ(keys_.u32(key::kStatusAttention), 1u);
    EXPECT_EQ(keys_.u32(key::kStatusChanges), changes + 1);
    sim_->setStatusByte(2, 0);
    ASSERT_TRUE(eventually([&] { return keys_.u32(key::kStatusAttention) == 0; }));
    EXPECT_EQ(keys_.u32(key::kStatusChanges), changes + 2);
}

TEST_F(PrinterLink, MalformedRequestsAreRefusedAndGuardsHold) {
    ASSERT_TRUE(registered());
    struct Row {
        const char* name;
        PgpRequest request;
        uint8_t status;
    };
    auto ascii = [](std::optional<uint32_t> length, std::optional<uint32_t> address, uint32_t fill,
                    uint8_t modifier = 0) {
        PgpRequest r;
        r.code = 1;
        r.modifier = modifier;
        r.data.assign(fill, 'x');
        r.length = length;
        r.address = address;
        return r;
    };
    std::vector<Row> rows = {
        {"length 4000 into a 257-byte buffer", ascii(4000u, std::nullopt, 16), 1},
        {"length one past the buffer", ascii(258u, std::nullopt, 16), 1},
        {"device id longer than 1024", ascii(std::nullopt, std::nullopt, 1100, 4), 1},
        {"data address outside printer memory", ascii(16u, 0xF0000000u, 16), 1},
        {"data address at the end of printer memory", ascii(64u, 0x00100000u + (4u << 20) - 8, 16), 1},
        {"a well-formed request still works", ascii(std::nullopt, std::nullopt, 16), 0},
    };
    for (const Row& r : rows) {
        uint32_t tag = sim_->sendPgp(r.request);
        auto reply = sim_->waitReply(tag, 3000ms);
        ASSERT_TRUE(reply) << r.name;
        EXPECT_EQ(reply->header.status, r.status) << r.name;
        EXPECT_EQ(reply->header.length, 0u) << r.name;
    }
    EXPECT_EQ(keys_.str(key::kStatusText0), std::string(16, 'x'));
    // A read buffer that claims more data than it holds is refused at once.
    PgpRequest read;
    read.cls = printer::kClassRead;
    read.channel = 3;
    read.word16 = 64;
    read.capacity = 257;
    read.length = 100u;
    auto reply = sim_->waitReply(sim_->sendPgp(read), 3000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.status, 1);
    EXPECT_EQ(reply->header.length, 0u);
    EXPECT_TRUE(sim_->guardsIntact());
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

TEST_F(PrinterLink, BadRingDescriptionsStopTrafficUntilMended) {
    ASSERT_TRUE(registered());
    struct Row {
        const char* name;
        std::function<void()> fault, mend;
    } rows[] = {
        {"ring size 0", [&] { sim_->setRingEntriesWord(0); }, [&] { sim_->restoreRingEntriesWord(); }},
        {"filled index past the ring", [&] { sim_->setFilledIndexWord(200); }, [&] { sim_->restoreFilledIndexWord(); }},
        {"ring base outside printer memory", [&] { sim_->setRingBaseWord(0xF0000000u); },
         [&] { sim_->restoreRingBaseWord(); }},
        {"ring base so high the ring leaves memory", [&] { sim_->setRingBaseWord(0x00100000u + (4u << 20) - 64); },
         [&] { sim_->restoreRingBaseWord(); }},
    };
    for (const Row& r : rows) {
        r.fault();
        PgpRequest req;
        req.code = 0;   // AllocatedMemory: answered with status 2
        uint32_t tag = sim_->sendPgp(req);
        ASSERT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.card_error == crb::kErrorBadRing; }, 3s))
            << r.name;
        EXPECT_FALSE(sim_->waitReply(tag, 200ms)) << r.name << ": answered through a bad ring";
        r.mend();
        auto reply = sim_->waitReply(tag, 3000ms);
        ASSERT_TRUE(reply) << r.name;
        EXPECT_EQ(reply->header.status, 2) << r.name;
        EXPECT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.card_error == 0; }, 3s)) << r.name;
    }
    EXPECT_TRUE(sim_->guardsIntact());
}

TEST_F(PrinterLink, CardTaskCommandsAndPeripheralErrors) {
    ASSERT_TRUE(registered());
    sim_->setCardTask(7);
    EXPECT_TRUE(sim_->waitFor(
        [](const LinkInfo& i) { return (i.card_status & crb::kStatusTaskAck) && i.card_task == 0; }, 3s));
    sim_->setPeripheralError(0x42);
    EXPECT_TRUE(eventually([&] { return keys_.u32(key::kPeripheralError) == 0x42; }));
}

TEST_F(PrinterLink, RestartedLinkComesUpAgain) {
    ASSERT_TRUE(registered());
    sim_->restartLink();
    ASSERT_TRUE(eventually([&] { return resets_ == 1; }));
    ASSERT_TRUE(registered());
    EXPECT_TRUE(eventually([&] { return keys_.identifyKeysCreated() == 2; }));
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

// The printer's control commands (what cardctl sends) against a live link.
TEST_F(PrinterLink, ControlCommandsDriveThePrinter) {
    ASSERT_TRUE(registered());
    struct Row {
        const char* name;
        const char* command;
        const char* answer_has;
    } rows[] = {
        {"link state", "info", "registered 1"},
        {"oversized request refused", "inject 1 length=4000 fill=16", "status 1 "},
        {"address outside memory refused", "inject 1 address=0xf0000000 fill=8", "status 1 "},
        {"channel description", "inject 3 channel=3", "length 15"},
        {"status byte", "status-byte 8 1", "ok"},
        {"status byte out of range", "status-byte 19 1", "error"},
        {"setting", "set status-text.1 = 40010 TONER LOW", "ok"},
        {"bad setting", "set colour = red", "error"},
        {"what the card sent", "sent", "(identify)"},
        {"guards", "guards", "ok intact"},
        {"violations", "violations", "none"},
        {"unknown command", "fly", "error"},
    };
    for (const Row& r : rows) {
        std::string answer = printer::printerCommand(*sim_, r.command);
        EXPECT_NE(answer.find(r.answer_has), std::string::npos) << r.name << ": " << answer;
    }
    EXPECT_TRUE(eventually([&] { return keys_.u32(key::kStatusByte8) == 1; }));
    EXPECT_TRUE(eventually([&] { return keys_.str(0x180b0017) == "40010 TONER LOW"; }));
}

TEST_F(PrinterLink, RepliesToBuffersOutsidePrinterMemoryCarryNoData) {
    ASSERT_TRUE(registered());
    PgpRequest desc;
    desc.code = 3;   // ChannelDesc: answered with a name, so with data
    desc.channel = 3;
    desc.address = 0xF0000000u;
    desc.length = 0u;
    uint32_t tag = sim_->sendPgp(desc);
    auto reply = sim_->waitReply(tag, 3000ms);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.status, 1);
    EXPECT_EQ(reply->header.length, 0u);
}

// Long periods of the link (the wait before an exception takes effect) shrink for the test.
void shortenLongPeriods() {
    host::KernelOptions k;
    k.console_to_stdout = getenv("CARD_TEST_CONSOLE") != nullptr;
    k.time_scale = 1000;
    host::kernelInit(k);
}

TEST_F(PrinterLink, HostExceptionIsReportedToThePrinter) {
    ASSERT_TRUE(registered());
    shortenLongPeriods();
    EXPECT_EQ(qioHandleException(0x1234, 0), 0);
    EXPECT_EQ(keys_.u32(key::kBpState), kBpException);
    LinkInfo i = sim_->info();
    EXPECT_EQ(i.card_status, kCardStatusException);
    EXPECT_EQ(i.card_error, 0x1234);
}

TEST_F(PrinterLink, ExceptionShutdownAsksThePrinterForARestart) {
    ASSERT_TRUE(registered());
    shortenLongPeriods();
    EXPECT_EQ(qioHandleException(7, 2), 0);
    ASSERT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.restart_requests == 1; }, 5s));
    ASSERT_TRUE(eventually([&] { return resets_ == 1; }));
    EXPECT_TRUE(registered());
}

TEST_F(PrinterLink, OrderlyShutdownGivesThePrinterItsPacketsBack) {
    ASSERT_TRUE(registered());
    ASSERT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.carriers_held == 4; }, 5s));
    PgpRequest menu;
    menu.code = 7;   // MenuData: held until a menu reader answers it
    uint16_t before = sim_->info().filled;
    uint32_t tag = sim_->sendPgp(menu);
    // Once the card took the entry, it holds the request.
    ASSERT_TRUE(sim_->waitFor([&](const LinkInfo& i) { return i.filled != before && i.taken == i.filled; }, 3s));
    IioMgrPtr->requestShutdown(kShutdownOrderly);
    DmaMgrPtr->wake();
    auto back = sim_->waitReply(tag, 3000ms);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->header.status, 3);
    EXPECT_TRUE(sim_->waitFor([](const LinkInfo& i) { return i.carriers_held == 0 && i.lent == 0; }, 5s));
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

TEST_F(PrinterLink, TraceAndExceptionTextShowTheLink) {
    ASSERT_TRUE(registered());
    char text[256];
    int n = iioPrintException(text, sizeof text, 3, 0);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(text).find("version 0x109"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("tcpip.0"), std::string::npos) << text;
    EXPECT_EQ(iioPrintException(text, 8, 3, 0), 7);   // cut to the buffer
    testsupport::TestHost::get().console();
    iioEnableTracing();
    PgpRequest r;
    r.code = 0;
    ASSERT_TRUE(sim_->waitReply(sim_->sendPgp(r), 3000ms));
    iioDisableTracing();
    iioShowStreamInfo();
    iioShowDgInfo();
    std::string console;
    ASSERT_TRUE(eventually([&] {
        console += testsupport::TestHost::get().console();
        return console.find("pmlTrap.0") != std::string::npos;
    }));
    EXPECT_NE(console.find("tcpip.0"), std::string::npos) << console;
    EXPECT_NE(console.find("iio in: tag"), std::string::npos) << console;
    EXPECT_NE(console.find("iio out: tag"), std::string::npos) << console;
}

// Each profile of the simulator brings the link up with what its device identifier says.
TEST(PrinterProfiles, EachProfileComesUpWithItsLanguages) {
    boot();
    struct Row {
        const char* profile;
        uint32_t pjl, postscript, pcl, mask;
        const char* model;
        uint32_t version, menu_type;
        int config_pages;   // what the printer saw
    } rows[] = {
        {"default", 1, 1, 1, 5, "ZK LaserPrinter 9000", 0x109, 5, 2},
        {"no-pjl", 0, 1, 0, 6, "ZK PostScript Engine 2", 0x10b, 3, 2},
        {"dw-pcl", 1, 0, 0, 2, "ZK DeskWriter 600", 0x105, 2, 1},
        {"long-device-id", 1, 1, 1, 13, "ZK Production Printer 7000", 0x112, 5, 2},
    };
    for (const Row& r : rows) {
        test::FakeKeys keys;
        bpUseKeys(&keys);
        printer::PrinterSim::Options o;
        std::string error;
        ASSERT_TRUE(printer::loadProfile(std::string(PRINTER_PROFILES "/") + r.profile + ".profile",
                                         &o.profile, &error)) << error;
        printer::PrinterSim sim(std::move(o));
        sim.attach();
        startCard();
        EXPECT_TRUE(sim.waitFor([](const LinkInfo& i) { return i.registered && i.menu_type; }, kLinkUp))
            << r.profile;
        // The card stores the accepted menu type once it reads the printer's answer.
        for (int i = 0; i < 500 && keys.u32(key::kMenuType) != r.menu_type; ++i)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(keys.u32(key::kHasPjl), r.pjl) << r.profile;
        EXPECT_EQ(keys.u32(key::kHasPostScript), r.postscript) << r.profile;
        EXPECT_EQ(keys.u32(key::kHasPcl), r.pcl) << r.profile;
        EXPECT_EQ(keys.u32(key::kPageLanguages), r.mask) << r.profile;
        EXPECT_EQ(keys.str(key::kModel), r.model) << r.profile;
        EXPECT_EQ(keys.str(key::kDeviceId), sim.profile().deviceId()) << r.profile;
        EXPECT_EQ(keys.u32(key::kInterfaceVersion), r.version) << r.profile;
        EXPECT_EQ(keys.u32(key::kMenuType), r.menu_type) << r.profile;
        EXPECT_EQ(sim.info().config_page_registrations, r.config_pages) << r.profile;
        EXPECT_TRUE(sim.violations().empty()) << r.profile;
        sim.detach();
        printerLinkDestroy();
        EXPECT_TRUE(sim.brokenGuards().empty()) << r.profile;
    }
}

// A printer that accepts only the oldest menu drives the whole fallback.
class OldMenuPrinter : public PrinterLink {
    void tune(printer::Profile* p) override { p->menu_types = {1}; }
};

TEST_F(OldMenuPrinter, MenuFallsBackToTypeOne) {
    ASSERT_TRUE(registered());
    EXPECT_TRUE(eventually([&] { return keys_.u32(key::kMenuType) == 1; }));
    EXPECT_EQ(sim_->info().menu_registrations, 4);
}

// The same link over the data manager: the keys hold the profile, and a status change of the
// printer raises the change record of its key.
class DataManagerLink : public PrinterLink {
protected:
    void SetUp() override {
        boot();
        records().clear();
        pNmThrow = [](uint32_t key, uint32_t, uint32_t value) {
            std::lock_guard<std::mutex> lk(recordMutex());
            records().push_back({key, value});
            return 1;
        };
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        PrinterLink::SetUp();
    }
    void TearDown() override {
        PrinterLink::TearDown();
        dmShutdown();
        pNmThrow = nmThrow;
    }
    BpKeys* keys() override { return nullptr; }   // the data manager's

    static std::vector<std::pair<uint32_t, uint32_t>>& records() {
        static std::vector<std::pair<uint32_t, uint32_t>> r;
        return r;
    }
    static std::mutex& recordMutex() {
        static std::mutex m;
        return m;
    }
    int recordsOf(uint32_t key, uint32_t value) {
        std::lock_guard<std::mutex> lk(recordMutex());
        int n = 0;
        for (auto [k, v] : records()) n += k == key && v == value;
        return n;
    }
    uint32_t u32(uint32_t key) {
        uint32_t v = 0xDEADBEEF;
        dmGetUint32(key, &v, 0);
        return v;
    }
    std::string str(uint32_t key) {
        char buf[1100] = {};
        if (dmGetString(key, buf, sizeof buf, 0) < 0) return "<none>";
        return buf;
    }
};

TEST_F(DataManagerLink, KeysHoldTheProfileAndFollowTheStatus) {
    ASSERT_TRUE(registered());
    ASSERT_TRUE(eventually([&] { return u32(key::kMenuType) == 5; }));
    EXPECT_EQ(u32(key::kBpState), kBpRegistered);
    EXPECT_EQ(str(key::kModel), "ZK LaserPrinter 9000");
    EXPECT_EQ(str(key::kDeviceId), sim_->profile().deviceId());
    EXPECT_EQ(u32(key::kPageLanguages), 5u);
    EXPECT_EQ(u32(key::kHasPostScript), 1u);
    EXPECT_EQ(str(key::kPeripheralName), "ZK LaserPrinter 9000");
    EXPECT_EQ(u32(key::kStatusPaper), 0u);
    uint32_t changes = u32(key::kStatusChanges);
    sim_->setStatusByte(2, 1);   // paper out
    ASSERT_TRUE(eventually([&] { return u32(key::kStatusPaper) == 1; }));
    EXPECT_EQ(u32(key::kStatusAttention), 1u);
    EXPECT_EQ(u32(key::kStatusChanges), changes + 1);
    EXPECT_EQ(recordsOf(key::kStatusPaper, 1), 1);
    EXPECT_EQ(recordsOf(key::kStatusAttention, 1), 1);
    EXPECT_TRUE(sim_->violations().empty()) << sim_->violations().front();
}

TEST_F(DataManagerLink, KeysMadeAtIdentifyKeepTheirRules) {
    ASSERT_TRUE(registered());
    struct Row {
        const char* name;
        std::function<int()> set;
        int errno_expected;   // 0: accepted
    } rows[] = {
        {"peripheral name", [] { return dmSetString(key::kPeripheralName, "Front desk", 0); }, 0},
        {"name with '@'", [] { return dmSetString(key::kPeripheralName, "a@b", 0); }, S_dm_NO_VALIDATOR},
        {"name of spaces", [] { return dmSetString(key::kPeripheralName, "   ", 0); }, S_dm_NO_VALIDATOR},
        {"name of 33 characters", [] { return dmSetString(key::kPeripheralName, std::string(33, 'n').c_str(), 0); },
         S_dm_INVALID},
        {"phantom acknowledgement on", [] { return dmSetUint32(key::kPhantomEojAck, 1, 0); }, 0},
        {"phantom acknowledgement 2", [] { return dmSetUint32(key::kPhantomEojAck, 2, 0); }, S_dm_INVALID},
        {"CRC parsing 7", [] { return dmSetUint32(key::kCrcParsing, 7, 0); }, S_dm_INVALID},
    };
    for (const Row& r : rows) {
        errno = 0;
        int rc = r.set();
        if (r.errno_expected) {
            EXPECT_EQ(rc, -1) << r.name;
            EXPECT_EQ(errno, r.errno_expected) << r.name;
        } else {
            EXPECT_GE(rc, 0) << r.name;
        }
    }
    EXPECT_EQ(str(key::kPeripheralName), "Front desk");
}

// Before the printer says anything the link state reads "waiting", so start-up can wait on it.
TEST(DataManagerKeys, LinkKeysExistBeforeThePrinterSpeaks) {
    boot();
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    dmBpKeys();
    uint32_t state = 0, offline = 0;
    EXPECT_GE(dmGetUint32(key::kBpState, &state, 0), 0);
    EXPECT_EQ(state, kBpWaiting);
    EXPECT_GE(dmGetUint32(key::kStatusOffline, &offline, 0), 0);
    EXPECT_EQ(offline, 1u);
    char model[64] = "x";
    EXPECT_GE(dmGetString(key::kModel, model, sizeof model, 0), 0);
    EXPECT_STREQ(model, "");
    dmShutdown();
}

}  // namespace
}  // namespace printerlink
