// The "zkmac" driver with the LAN-port keys of the running card: the MAC state it publishes
// reaches the keys' setter, so a link that comes up with 802.1X off is released at once, and
// the warning of a lost link is what key 0x080C0006 shows. A program of its own: the keys,
// once made, stay for the process.
#include "config/keys/lan_port_keys.h"
#include "netif/lan/lan_port.h"
#include "netif/zkmac/test/zkmac_fixture.h"

namespace {

using namespace zkmactest;

TEST_F(ZkmacDriver, StatesThroughTheKeysReleaseTheLinkAndShowItsLoss) {
    netif::initFpDm();
    netif::installedDriverIndex = netif::kDriverUmac;
    ASSERT_EQ(netif::createFpDmStartupObjects(1), 0);
    ASSERT_TRUE(boot());
    EXPECT_EQ(d_->lp.macState.load(), netif::kMacOnline) << "released after link up";
    EXPECT_EQ(dmGetUint32D(cKeyLanMacState, 0, 0), netif::kMacOnline);
    board_->setCarrier(false);
    pump();
    EXPECT_EQ(dmGetUint32D(cKeyLanMacState, 0, 0), netif::kMacLinkDown);
    EXPECT_EQ(dmGetUint32D(cKeyLanWarningCode, 0, 0), netif::kWarningLinkLost);
    board_->setCarrier(true);
    pump();
    EXPECT_EQ(dmGetUint32D(cKeyLanMacState, 0, 0), netif::kMacOnline);
    EXPECT_EQ(dmGetUint32D(cKeyLanWarningCode, 0, 0), 0u);
    inject(frame(64));
    EXPECT_EQ(g_received.size(), 1u);
}

}  // namespace
