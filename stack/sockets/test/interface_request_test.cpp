// The system manager's interface request (socket ioctl 0xC004697A) reaches the driver of the
// named interface through the MUX: an empty word asks for the LAA restart, any other value for
// the station address; an unknown interface is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "stack/mux/mux.h"
#include "stack/sockets/sockets.h"
#include "tests/support/test_host.h"

namespace {

struct Request {
    char name[16];
    int32_t value;
    char pad[12];
};

END_OBJ g_end;
NET_FUNCS g_funcs;
std::vector<std::pair<uint32_t, int32_t>> g_asked;   // command, first word of the argument

int fakeIoctl(END_OBJ*, uint32_t cmd, char* data) {
    int32_t word = 0;
    if (cmd == EIOCGADDR) {
        const uint8_t mac[6] = {0x02, 0, 0x5e, 9, 8, 7};
        std::memcpy(data, mac, sizeof mac);
    } else if (data) {
        std::memcpy(&word, data, sizeof word);
    }
    g_asked.emplace_back(cmd, word);
    return 0;
}

END_OBJ* fakeLoad(char* initString, void*) {
    if (!initString[0]) {
        std::strcpy(initString, "fake");   // the name query
        return nullptr;
    }
    g_funcs.ioctl = fakeIoctl;
    endObjInit(&g_end, nullptr, "fake", 3, &g_funcs, "fake port");
    return &g_end;
}

int request(const char* name, int32_t value) {
    Request r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.value = value;
    const int s = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
    const int rc = vx::socketIoctl(s, int(0xC004697Au), reinterpret_cast<intptr_t>(&r));
    vx::socketClose(s);
    return rc;
}

TEST(InterfaceRequest, ReachesTheDriverOfTheNamedInterface) {
    testsupport::TestHost::get();
    char none[1] = "";
    ASSERT_NE(muxDevLoad(3, fakeLoad, none, 1, nullptr), nullptr);

    EXPECT_EQ(request("fake3", 0), 0);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0], std::make_pair(0xC0046913u, int32_t(1)));

    // The station address is asked for; the interface itself does not exist here.
    g_asked.clear();
    EXPECT_EQ(request("fake3", 1), -1);
    ASSERT_EQ(g_asked.size(), 1u);
    EXPECT_EQ(g_asked[0].first, EIOCGADDR);

    g_asked.clear();
    for (const char* unknown : {"fake4", "fake", "other0", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(request(unknown, 0), -1);
    }
    EXPECT_TRUE(g_asked.empty());
}

}  // namespace
