// Resource and handle validation, and the limits of the log-module registry.
#include <gtest/gtest.h>

#include <string>

#include "platform/modtest/modtest.h"
#include "services/zk/zk.h"

namespace {

// Verifies the checks made on a resource before it is used, then the limits of the log-module
// registry. resource() builds a record with both magic words right, and the tests then spoil the
// descriptor, the type or a magic word to see the validator, the socket calls and the handle calls
// refuse it. The registry test expects exact ids from the first one up, so no module may be
// registered before it in the same process.
brantle_resource_t resource(uint32_t type, int fd) {
    brantle_resource_t r{};
    r.magic = ZK_RESOURCE_MAGIC;
    r.endMagic = ZK_RESOURCE_END_MAGIC;
    r.type = type;
    r.fd = fd;
    return r;
}

TEST(ZkResource, Validation) {
    // Descriptors are accepted from 1 to ZK_MAX_DESCRIPTOR inclusive, and an asked type of 0
    // matches any type.
    struct Case {
        const char* name;
        brantle_resource_t r;
        uint32_t askedType;
        bool valid;
    } cases[] = {
        {"socket", resource(ZK_RES_SOCKET, 5), ZK_RES_SOCKET, true},
        {"any type asked", resource(ZK_RES_TIMER, 5), 0, true},
        {"lowest descriptor", resource(ZK_RES_SOCKET, 1), ZK_RES_SOCKET, true},
        {"highest descriptor", resource(ZK_RES_SOCKET, ZK_MAX_DESCRIPTOR), 0, true},
        {"descriptor 0", resource(ZK_RES_SOCKET, 0), ZK_RES_SOCKET, false},
        {"descriptor past the limit", resource(ZK_RES_SOCKET, ZK_MAX_DESCRIPTOR + 1), 0, false},
        {"negative descriptor", resource(ZK_RES_SOCKET, -1), 0, false},
        {"other type", resource(ZK_RES_EVENT, 5), ZK_RES_SOCKET, false},
    };
    for (const Case& c : cases) EXPECT_EQ(zkResourceValid(&c.r, c.askedType), c.valid) << c.name;

    brantle_resource_t r = resource(ZK_RES_SOCKET, 5);
    r.magic = 0x01010101;
    EXPECT_FALSE(zkResourceValid(&r, 0)) << "first magic";
    // Rebuilt so that only the end word is wrong this time.
    r = resource(ZK_RES_SOCKET, 5);
    r.endMagic = 0x02020202;
    EXPECT_FALSE(zkResourceValid(&r, 0)) << "last magic";
    EXPECT_FALSE(zkResourceValid(nullptr, 0));
}

TEST(ZkResource, InvalidResourcesAreRefusedBeforeAnySystemCall) {
    brantle_resource_t bad = resource(ZK_RES_SOCKET, 0);
    char b[4];
    EXPECT_EQ(zkNetSend(&bad, "x", 1, 0), ZK_ST_INVALID_RESOURCE);
    EXPECT_EQ(zkNetRecv(&bad, b, 1, 0), ZK_ST_INVALID_RESOURCE);
    EXPECT_EQ(zkNetListen(&bad, 0), ZK_ST_INVALID_RESOURCE);
    EXPECT_EQ(zkNetClose(&bad), ZK_ST_INVALID_RESOURCE);
    // Magic words and descriptor are fine here; the call fails because a socket is wanted and this
    // is a timer.
    brantle_resource_t timer = resource(ZK_RES_TIMER, 5);
    EXPECT_EQ(zkNetSetNonBlocking(&timer, 1), ZK_ST_INVALID_RESOURCE);
    zkHandle_t* h = nullptr;
    ASSERT_EQ(zkHandleCreate(&h), ZK_ST_OK);
    EXPECT_EQ(zkHandleAddResourceMode(h, &bad, ZK_MODE_READ), ZK_ST_INVALID_RESOURCE);
    EXPECT_EQ(zkHandleClearResourceMode(h, &bad, ZK_MODE_READ), ZK_ST_INVALID_RESOURCE);
    // A query has no status to return, so an invalid resource simply counts as not ready.
    EXPECT_EQ(zkHandleQueryResource(h, &bad, ZK_MODE_READ), 0);
    EXPECT_EQ(zkHandleDestroy(&h), ZK_ST_OK);
    EXPECT_EQ(h, nullptr);
    // The first destroy set h to null, and destroying null is a failure.
    EXPECT_EQ(zkHandleDestroy(&h), ZK_ST_FAILURE);
}

// Counts the runs of the self-test given to module0.
int g_testRuns = 0;

TEST(ZkLog, FortyModulesGetSingleBitIdsAndTheFortyFirstIsRefused) {
    // Comes first because registering a module also registers its self-test with modtest.
    ASSERT_EQ(modtestInit(), 0);
    std::vector<uint32_t> ids;
    for (int i = 0; i < ZK_LOG_MODULES; ++i) {
        uint32_t id = 0;
        std::string name = "module" + std::to_string(i);
        zkModuleTest_t test = nullptr;
        // Only the first module gets a test; the others pass null, which registration accepts.
        if (i == 0) test = [] { return ++g_testRuns; };
        ASSERT_EQ(zkLogModuleRegister(&id, name.c_str(), test), ZK_ST_OK) << i;
        ids.push_back(id);
        EXPECT_STREQ(zkLogModuleName(id), name.c_str());
    }
    // The low 28 bits hold a single bit per module. Indexes 0 to 27 sit under 0xC0000000, ending
    // at bit 27, 0xC8000000. Index 28 starts again at bit 0 under 0xE0000000, so index 39 has bit
    // 11, 0xE0000800.
    EXPECT_EQ(ids[0], 0xC0000001u);
    EXPECT_EQ(ids[1], 0xC0000002u);
    EXPECT_EQ(ids[27], 0xC8000000u);
    EXPECT_EQ(ids[28], 0xE0000001u);
    EXPECT_EQ(ids[39], 0xE0000800u);
    // The 7 must be overwritten with 0, so a refused caller is not left with a stale id.
    uint32_t id = 7;
    EXPECT_EQ(zkLogModuleRegister(&id, "one too many", nullptr), ZK_ST_FAILURE);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(zkLogModuleName(0), nullptr);
    // The module's self-test was registered under its name.
    moduleTestStart("module0 fast");
    // Found by the word "module0"; the extra word after it does not prevent the match.
    EXPECT_EQ(g_testRuns, 1);
    moduleTestStart("module1");   // registered without a test
    EXPECT_EQ(g_testRuns, 1);
}

}  // namespace
