// The network bring-up: the driver the board carries is chosen by the PCI bus, its LAN-port
// keys exist before it loads, and a load that fails leaves the card without an interface but
// with its keys.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "config/nm/nm.h"
#include "host/seam/zk_asic_ids.h"
#include "host/pci/pci_bus.h"
#include "netif/lan/lan_port.h"
#include "netif/netif.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"

namespace {

// A device with the identity of the card's ASIC and no registers.
class AsicStandIn : public host::pci::Device {
public:
    host::pci::Identity identity() const override {
        host::pci::Identity id;
        id.vendor = zkasic::kVendorId;
        id.device = zkasic::kDeviceId;
        return id;
    }
    uint32_t read(int, uint32_t, int) override { return 0xFFFFFFFF; }
    void write(int, uint32_t, int, uint32_t) override {}
    void pciError() override {}
};

class NetBringup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 1; };
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    }
    static std::string bringUp() {
        auto& host = testsupport::TestHost::get();
        host.console();
        EXPECT_EQ(usrNetInit(0), 0);
        EXPECT_EQ(usrFacilitiesInit(), 0);
        return host.console();
    }
};

TEST_F(NetBringup, TheBusChoosesTheDriver) {
    // Without drivers linked, each load fails: the row tried names the driver chosen.
    struct Row {
        const char* name;
        bool asic;
        int endLoad;
        const char* tried;
    };
    for (const Row& r : {Row{"RTL8139C+ board", false, 0, "device entry 0!"},
                         Row{"integrated MAC", true, 1, "device entry 1!"}}) {
        SCOPED_TRACE(r.name);
        host::pci::Bus bus(host::pci::DmaArena::moduleHeap());
        if (r.asic) ASSERT_GE(bus.attach(std::make_shared<AsicStandIn>()), 0);
        const std::string out = bringUp();
        EXPECT_EQ(netif::g_endLoad, r.endLoad);
        EXPECT_NE(out.find(std::string("muxDevLoad failed for ") + r.tried), std::string::npos)
            << out;
        EXPECT_EQ(out.find("Attached IPv4"), std::string::npos) << out;
        EXPECT_NE(out.find("Facilities init!"), std::string::npos);
        // The keys exist all the same: the card reports a port that did not load.
        uint32_t ports = 99;
        EXPECT_GE(dmGetUint32(cKeyLanPortCount, &ports, 0), 0);
        EXPECT_EQ(ports, 0u);
        EXPECT_GE(dmGetUint32D(cKeyLanLinkModeConfigured, 0, 0), 1u);
    }
}

}  // namespace
