// The page helpers that need no running card: the up-time text, escaping, and the catalogue's
// fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "web/pages/pages.h"

namespace {

TEST(Pages, UpTimeText) {
    struct Case {
        uint32_t hundredths;
        const char* text;
    } cases[] = {
        {0, "00h:00m:00s"},
        {(5 * 3600 + 6 * 60 + 7) * 100 + 99, "05h:06m:07s"},
        {86400u * 100, "1 day, 00h:00m:00s"},
        {(300u * 86400 + 5 * 3600 + 6 * 60 + 7) * 100, "300 days, 05h:06m:07s"},
        {0xFFFFFFFFu, "497 days, 02h:27m:52s"},
    };
    for (const Case& c : cases) {
        char out[64];
        pages::formatUpTime(c.hundredths, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.hundredths;
    }
}

TEST(Pages, EscapesEveryCharacterThatEndsTextOrAnAttribute) {
    EXPECT_EQ(pages::htmlEscaped("<script>alert('x')</script>"), "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;");
    EXPECT_EQ(pages::htmlEscaped("a\" onload=\"b & c"), "a&quot; onload=&quot;b &amp; c");
    EXPECT_EQ(pages::htmlEscaped("Prêt"), "Prêt");
    EXPECT_EQ(pages::htmlEscaped(nullptr), "");
}

TEST(Pages, CatalogueFallsBackToEnglishAndMarksWhatNoneHolds) {
    EXPECT_STREQ(pages::messageIn("fren", 0x0BFF), "Accueil");
    EXPECT_STREQ(pages::messageIn("fren", 0x1E94), "PML");     // French has none of its own
    EXPECT_STREQ(pages::messageIn("kore", 0x0BFF), "Home");    // no Korean catalogue
    EXPECT_EQ(pages::messageIn("engl", 0x0011), nullptr);
    char buffer[8];
    EXPECT_STREQ(pages::zjwebGetNlsStrBuf(nullptr, 0x0BFF, buffer, sizeof buffer), "Home");
    EXPECT_STREQ(pages::zjwebGetNlsStrBuf(nullptr, 0x1E05, buffer, sizeof buffer), "Print s");
    EXPECT_NE(std::strstr(pages::zjwebGetNlsStr(nullptr, 0x0011), pages::kMissingMarker), nullptr);
    EXPECT_NE(std::strstr(pages::zjwebGetNlsStr(nullptr, 0x0011), "0x0011"), nullptr);
}

}  // namespace
