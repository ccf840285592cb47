// The URL hook's rules over requests parsed by the engine on a loopback connection: what a
// disabled server drops, the refusals, and the HTTPS redirects with their hosts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/dm/dm.h"
#include "config/keys/web_keys.h"
#include "platform/io/io.h"
#include "stack/sockets/sockets.h"
#include "tests/support/test_host.h"
#include "web/pages/pages.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"

namespace {

std::vector<std::string> g_reached;   // URLs that went on to the next hook
const char* recordHook(EwsContext, char* url) {
    g_reached.emplace_back(url);
    return nullptr;
}

class UrlHook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        if (!ewa::g_connections) {
            ewa::bufferPoolCreate(48, 5840);
            ewa::g_connections = new ewa::NetHandle*[size_t(ewa::g_maxConnections)]();
        }
    }
    void SetUp() override {
        ASSERT_EQ(dmInit(0, DM_IMAGE_MAIN), 0);
        initWebDmKeys();
        createDmObjects();
        ewsInit();
        ASSERT_EQ(pages::installPageArchives(), 0);
        ewsUrlHookRegisterPosition(ewa::ewaURLHook, -1);
        ewsUrlHookRegisterPosition(recordHook, -1);
        g_reached.clear();
        listener_ = vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0);
        vx::sockaddr_in a{};
        a.sin_len = sizeof a;
        a.sin_family = vx::AF_INET;
        a.sin_addr.s_addr = vx::htonl(0x7f000001);
        ASSERT_EQ(vx::bind(listener_, reinterpret_cast<vx::sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(vx::listen(listener_, 4), 0);
        vx::socklen_t n = sizeof a;
        vx::getsockname(listener_, reinterpret_cast<vx::sockaddr*>(&a), &n);
        address_ = a;
    }
    void TearDown() override {
        vx::close(listener_);
        ewa::ssl_s = 0;
        ewsShutdown();
        dmShutdown();
    }

    // One request on a fresh connection: what the client receives (empty when dropped).
    std::string request(const std::string& text) {
        const int client = vx::socket(vx::AF_INET, vx::SOCK_STREAM, 0);
        EXPECT_EQ(vx::connect(client, reinterpret_cast<vx::sockaddr*>(&address_), sizeof address_), 0);
        auto* h = new ewa::NetHandle;
        vx::socklen_t n = sizeof h->peer;
        h->socket = vx::accept(listener_, reinterpret_cast<vx::sockaddr*>(h->peer), &n);
        h->kind = ewa::kKindHttp;
        h->localFamily = 1;
        std::strcpy(h->localAddress, "127.0.0.1");
        h->context = ewsNetHTTPStart(h);
        EwaNetBuffer* b = ewaNetBufferAlloc();
        std::memcpy(b->data, text.data(), text.size());
        b->length = uint32_t(text.size());
        if (ewsNetHTTPReceive(h->context, b) == EWS_STATUS_OK) ewsNetHTTPAbort(h->context);
        std::string got;
        char buf[4096];
        long r;
        while ((r = vx::recv(client, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(r));
        vx::close(client);
        return got;
    }
    static std::string get(const std::string& url, const std::string& headers = "") {
        return "GET " + url + " HTTP/1.1\r\n" + headers + "\r\n";
    }

    int listener_ = -1;
    vx::sockaddr_in address_{};
};

TEST_F(UrlHook, DisabledServerAnswersOnlyTheAllowedRequests) {
    ASSERT_EQ(dmSetUint32(pellKeyEmWebCtrl, 0, 0), 0);
    struct Case {
        std::string request;
        bool passes;
    };
    const Case cases[] = {
        {get("/zk/device/status.htm"), true},
        {get("/zk/device/this.LCDispatcher"), false},
        {get("/index.html"), false},
        {get("/"), false},
        {"POST /any HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 0\r\n\r\n", true},
        {"POST /ipp HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 0\r\n\r\n", true},
        {get("/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery"), true},
        {get("/zk/xdm/tessalink/xdm.zks"), true},
        {get("/pwd_sync.htm"), false},   // the printer's own server is not reachable
    };
    for (const Case& k : cases) {
        g_reached.clear();
        const std::string answer = request(k.request);
        EXPECT_EQ(!g_reached.empty(), k.passes) << k.request;
        if (!k.passes) {
            EXPECT_EQ(answer, "") << "dropped without an answer: " << k.request;
        }
    }
}

TEST_F(UrlHook, RefusalsBeforeTheRest) {
    EXPECT_NE(request(get("/a%3Cb")).find("404 Not Found"), std::string::npos);
    EXPECT_NE(request(get("/log/x")).find("404 Not Found"), std::string::npos);
    EXPECT_NE(request(get("/build.html")).find("404 Not Found"), std::string::npos);
    EXPECT_NE(request(get("/dld_param.htm/config")).find("404 Not Found"), std::string::npos);
    EXPECT_TRUE(g_reached.empty());
    request(get("/CertSync.asmx"));
    EXPECT_EQ(g_reached, std::vector<std::string>{"/CertSync.asmx"}) << "loopback passes";
    EXPECT_NE(request(get("/", "Authorization: Basic YTpi\r\n")).find("200 OK"), std::string::npos)
        << "the realm is off while no password is set";
}

TEST_F(UrlHook, ChangesFromAnotherSiteAreRefused) {
    struct Case {
        std::string method, headers;
        bool passes;
    };
    const std::string host = "Host: 10.77.0.2\r\n";
    const Case cases[] = {
        {"POST", host, true},   // curl and scripts send neither header
        {"POST", host + "Origin: http://10.77.0.2\r\n", true},
        {"POST", "Host: Printer.Example:8080\r\nOrigin: https://printer.example\r\n", true},
        {"POST", "Host: [fd00::2]\r\nReferer: http://[FD00::2]:80/dld.htm?x\r\n", true},
        {"POST", host + "Referer: http://10.77.0.2/dld.htm\r\n", true},
        {"POST", host + "Origin: http://evil.example\r\n", false},
        {"POST", host + "Origin: null\r\n", false},
        {"POST", host + "Referer: http://evil.example/10.77.0.2\r\n", false},
        {"POST", host + "Referer: http://10.77.0.2@evil.example/\r\n", false},
        {"POST", host + "Origin: http://10.77.0.2\r\nReferer: http://evil.example/\r\n", false},
        {"POST", host + "Origin: http://10.77.0.2.evil.example\r\n", false},
        {"POST", "Origin: http://10.77.0.2\r\n", false},   // no Host to compare with
        {"PUT", host + "Origin: http://evil.example\r\n", false},
        {"GET", host + "Origin: http://evil.example\r\n", true},   // reading changes nothing
    };
    for (const Case& k : cases) {
        g_reached.clear();
        const std::string answer =
            request(k.method + " /dld_param.htm HTTP/1.1\r\n" + k.headers + "Content-Length: 0\r\n\r\n");
        EXPECT_EQ(!g_reached.empty(), k.passes) << k.method << " " << k.headers;
        if (!k.passes) {
            EXPECT_NE(answer.find("403 Forbidden"), std::string::npos) << k.headers << answer;
        }
    }
}

TEST_F(UrlHook, HttpsRedirectsOnlyWhileItsListenerRuns) {
    ASSERT_EQ(dmSetUint32(cKeyWebSslState, 1, 0), 0);
    EXPECT_EQ(request(get("/page")).find("302"), std::string::npos) << "no listener: no redirect";
    g_reached.clear();
    ewa::ssl_s = 99;   // as if HTTPS listened
    struct Case {
        std::string headers, location;
    };
    const Case cases[] = {
        {"Host: printer.example:8080\r\n", "https://printer.example/page?a=b%20c"},
        {"", "https://127.0.0.1/page?a=b%20c"},
        {"Host: 127.0.0.1:80\r\n", "https://127.0.0.1/page?a=b%20c"},
        {"Host: [fd00::5]:80\r\n", "https://[fd00::5]/page?a=b%20c"},
        {"Host: evil\"><script>\r\n", "https://127.0.0.1/page?a=b%20c"},
    };
    for (const Case& k : cases) {
        const std::string answer = request(get("/page?a=b%20c", k.headers));
        EXPECT_NE(answer.find("302 Found"), std::string::npos) << k.headers;
        EXPECT_NE(answer.find("Location: " + k.location + "\r\n"), std::string::npos) << k.headers << answer;
    }
    request("POST /ipp HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(g_reached, std::vector<std::string>{"/ipp"});
    EXPECT_EQ(request(get("/page", "User-Agent: mn Qzkjs/6.2\r\n")).find("302"), std::string::npos)
        << "the toolbox from loopback is let through";
    ASSERT_EQ(dmSetUint32(cKeyWebSslState, 2, 0), 0);
    EXPECT_NE(request(get("/welcome.html")).find("302 Found"), std::string::npos);
    EXPECT_EQ(request(get("/index.html")).find("302"), std::string::npos);
}

}  // namespace
