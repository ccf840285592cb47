// Language negotiation of a request, table-driven over requests parsed by the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/dm/dm.h"
#include "config/nls/nls.h"
#include "engines/http/ews.h"
#include "web/server/ewa_internal.h"
#include "web/server/server.h"
#include "tests/support/test_host.h"

namespace {

int g_lang = -2;
std::string g_cookie;
void render(EwsContext c) {
    g_lang = ewaGetLang(c);
    const char* cookie = getLangCookie(c);
    g_cookie = cookie ? cookie : "-";
    ewsContextWriteText(c, "x");
}
const EwsDocument kDoc[] = {{"/l", "text/plain", nullptr, render, nullptr, 0, nullptr}};
const EwsArchive kArchive{"lang", kDoc, 1};

class Lang : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        dmInit(0, DM_IMAGE_MAIN);
        ewa::bufferPoolCreate(48, 5840);
        ewa::g_connections = new ewa::NetHandle*[size_t(ewa::g_maxConnections)]();
        ewsInit();
        ewsDocumentInstallArchive(&kArchive);
    }
    static void TearDownTestSuite() {
        ewsShutdown();
        dmShutdown();
    }
    // One request through the engine; its answer goes to a socket that is not open, so the
    // engine ends the connection after the document rendered.
    int langOf(const std::string& headers, const std::string& query = "") {
        g_lang = -2;
        auto* h = new ewa::NetHandle;
        EwsContext c = ewsNetHTTPStart(h);
        const std::string req = "GET /l" + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\n" + headers + "\r\n";
        EwaNetBuffer* b = ewaNetBufferAlloc();
        std::memcpy(b->data, req.data(), req.size());
        b->length = uint32_t(req.size());
        ewsNetHTTPReceive(c, b);
        return g_lang;
    }
};

enum { English = 0, French = 1, German = 2, Spanish = 3, Italian = 4, Swedish = 5, Danish = 6,
       TChinese = 15, SChinese = 16, Korean = 20 };

TEST_F(Lang, QueryCookieAndAcceptLanguage) {
    struct Case {
        const char* name;
        std::string headers, query;
        int lang;
    };
    const Case cases[] = {
        {"nothing", "", "", English},
        {"query", "", "Lang=3", German},
        {"query after another parameter", "", "a=1&Lang=3", German},
        {"query out of range falls to the cookie", "Cookie: x=1; Lang=4\r\n", "Lang=19", Spanish},
        {"cookie", "Cookie: Lang=2\r\n", "", Italian},
        {"query before cookie", "Cookie: Lang=2\r\n", "Lang=1", French},
        {"cookie before header", "Cookie: Lang=12\r\nAccept-Language: de\r\n", "", Swedish},
        {"Swiss French before English", "Accept-Language: fr-CH, en;q=0.9\r\n", "", French},
        {"q-values", "Accept-Language: en;q=0.5, de;q=0.8\r\n", "", German},
        {"two of quality 1: the first in the header", "Accept-Language: da, sv\r\n", "", Danish},
        {"the same the other way", "Accept-Language: sv, da\r\n", "", Swedish},
        {"q=0 makes a code unavailable", "Accept-Language: de;q=0, es;q=0.1\r\n", "", Spanish},
        {"q=1.0 is one", "Accept-Language: ko;q=1.0, fr;q=0.9999\r\n", "", Korean},
        {"Traditional Chinese", "Accept-Language: zh-TW\r\n", "", TChinese},
        {"Simplified Chinese", "Accept-Language: zh-CN,zh;q=0.9\r\n", "", SChinese},
        {"unknown codes", "Accept-Language: xx, yy;q=0.5\r\n", "", English},
    };
    for (const Case& k : cases) EXPECT_EQ(langOf(k.headers, k.query), k.lang) << k.name;
}

TEST_F(Lang, CookieFollowsOnlyTheParameter) {
    langOf("Accept-Language: de\r\n");
    EXPECT_EQ(g_cookie, "-");
    langOf("", "Lang=13");
    EXPECT_EQ(g_cookie, "13");
}

TEST_F(Lang, SelectorNumbersAndHelpFolders) {
    EXPECT_EQ(ewaMapStrToLangID("3"), German);
    EXPECT_EQ(ewaMapStrToLangID("19"), -1);
    EXPECT_EQ(ewaMapStrToLangID("x"), -1);
    for (int sel = 0; sel <= 18; ++sel)
        EXPECT_EQ(ewaMapNLSLangID_To_EWLangID(ewaMapStrToLangID(std::to_string(sel).c_str())), sel);
    EXPECT_EQ(ewaMapNLSLangID_To_EWLangID(14), 0) << "Japanese has no selector";
    EXPECT_EQ(ewaWebLangToStoreId(German), 0x1E);
    EXPECT_EQ(ewaWebLangToStoreId(10), 0x14);
}

TEST_F(Lang, EnglishOnlyStoreAnswersEnglish) {
    static uint32_t englishOnly = 1;
    ASSERT_EQ(dmCreateUint32(cKeyPkgNlsWebEnglishOnly, dmGetDefault, dmSetDefault, nullptr, 1, &englishOnly, 1), 0);
    EXPECT_EQ(langOf("Accept-Language: de\r\n", "Lang=1"), English);
    dmDestroy(cKeyPkgNlsWebEnglishOnly);
}

}  // namespace
