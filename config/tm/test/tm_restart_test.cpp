// The attribute table is a persistent key: who set an object is still known after a restart
// of the card, so a lower configurator still may not overwrite a value set by hand.
#include <gtest/gtest.h>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/nm/nm.h"
#include "config/sfs/sfs.h"
#include "config/tm/tm.h"
#include "platform/io/io.h"
#include "platform/ipc/ipc.h"
#include "tests/support/test_host.h"
#include "config/keys/ipconfig_keys.h"

namespace {

constexpr uint32_t kTracked = 0x8801100du;   // a tracked object (32-bit, persistent)
uint32_t masks[ATTR_PRECEDENCE_MASKS] = {}, tracked = 0;

// What the owners create at every start.
void createKeys() {
    ASSERT_EQ(dmCreateUint32(cKeyTcpPrecedenceMasks, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0,
                             masks, ATTR_PRECEDENCE_MASKS), 0);
    ASSERT_EQ(dmCreateUint32(kTracked, dmGetDefault, dmSetDefault, nullptr, 0, &tracked, 1), 0);
    ASSERT_EQ(dataObjAttrLibInit(), 0);
}

void setDefaultMasks() {
    const uint32_t defaults[ATTR_PRECEDENCE_MASKS] = {0x8000, 0x100, 0x18, 0x20000, 0x20};
    for (uint32_t i = 0; i < ATTR_PRECEDENCE_MASKS; ++i)
        ASSERT_GE(dmSetUint32(cKeyTcpPrecedenceMasks, defaults[i], i), 0);
}

uint32_t stage(TmSessionOwner& s, uint32_t value) {
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, kTracked, &value, 0, 0);
    return tmSet(s.get(), &o);
}

uint32_t recorded() {
    TmSessionOwner s(0x404);
    uint32_t v = 0;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, kTracked, &v, 0, 0);
    return dataObjAttrLibGet(s.get(), &o);
}

uint32_t writeAsDhcp() {
    TmSessionOwner s(0x12);
    return stage(s, 99);
}

TEST(TmRestart, TheRecordSurvivesARestartOfTheCard) {
    testsupport::TestHost::get();
    vxwInit();
    wdLibInit();
    ASSERT_EQ(sfsInit(), 0);
    vx::remove("/sfs/dm");
    pNmThrow = [](uint32_t, uint32_t, uint32_t) { return 0; };
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    createKeys();
    setDefaultMasks();
    ASSERT_EQ(brantle_tmInit(), 0);
    {
        TmSessionOwner web(0x402);
        ASSERT_TRUE(web);
        ASSERT_EQ(stage(web, 42), TM_OK);
        uint32_t status = 0;
        ASSERT_EQ(web.commit(&status), TM_OK);
    }
    const uint32_t byHand = recorded();
    EXPECT_NE(byHand, 0x20u) << "the default address no longer holds the object";
    EXPECT_EQ(writeAsDhcp(), TM_E_PRECEDENCE);

    ASSERT_EQ(dmShutdown(), 0);   // the last save of an orderly stop
    ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
    createKeys();
    EXPECT_EQ(tracked, 42u);
    EXPECT_EQ(recorded(), byHand);
    EXPECT_EQ(writeAsDhcp(), TM_E_PRECEDENCE) << "DHCP must not overwrite an address set by hand";
    dmShutdown();
    sfsDevDelete();
    pNmThrow = nmThrow;
}

}  // namespace
