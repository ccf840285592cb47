// The card's link against the simulated printer: it comes up, follows the printer's status,
// refuses malformed packets and keeps the printer's guard areas intact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "host/kernel/host_api.h"
#include "host/printer/printer_requests.h"
#include "host/printer/printer_sim.h"
#include "printerlink/printerlink.h"
#include "printerlink/qio_crb.h"
#include "printerlink/test/fake_keys.h"
#include "tests/support/test_host.h"

namespace printerlink {
namespace {

using namespace std::chrono_literals;
using printer::LinkInfo;
using printer::PgpRequest;

constexpr auto kLinkUp = 15s;

void startCard() {
    ASSERT_EQ(qioInit(OrselCrbPtr()), 0);
    ASSERT_EQ(iioInit(), 0);
    OrselCrbReady();
}

class PrinterLink : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::TestHost::get();
        bpUseKeys(&keys_);
        printer::PrinterSim::Options o;
        o.reset_card = [this] {
            ++resets_;
            printerLinkDestroy();
            startCard();
        };
        tune(&o.profile);
        sim_ = std::make_unique<printer::PrinterSim>(std::move(o));
        sim_->attach();
        startCard();
    }
    void TearDown() override {
        sim_->detach();
        printerLinkDestroy();
        EXPECT_TRUE(sim_->brokenGuards().empty()) << sim_->brokenGuards().front();
    }
    virtual void tune(printer::Profile*) {}

    bool registered() {
        return sim_->waitFor([](const LinkInfo& i) { return i.registered && i.menu_type; }, kLinkUp);
    }
    template <typename F>
    bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!f()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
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

// A printer that accepts only the oldest menu drives the whole fallback.
class OldMenuPrinter : public PrinterLink {
    void tune(printer::Profile* p) override { p->menu_types = {1}; }
};

TEST_F(OldMenuPrinter, MenuFallsBackToTypeOne) {
    ASSERT_TRUE(registered());
    EXPECT_TRUE(eventually([&] { return keys_.u32(key::kMenuType) == 1; }));
    EXPECT_EQ(sim_->info().menu_registrations, 4);
}

}  // namespace
}  // namespace printerlink
