// The print jobs of the pages and the manager's keys: the language chosen for a printer and
// the administrator's mask, the keys' ranges, slices that resume where the last one ended and
// texts that print literally in every language.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cfgpage/cfgpage.h"
#include "cfgpage/print_job.h"
#include "cfgpage/print_mgr.h"
#include "config/dm/dm.h"
#include "config/keys/cfgpage_keys.h"
#include "services/zk/zk.h"
#include "tests/support/test_host.h"

namespace {

using namespace cfgpage;

class PrintJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::TestHost::get();
        dmInit(0, DM_IMAGE_MAIN);
        brantleNLSInit();
        brantle_pageInit();
        brantle_pageActv();
        createCfgPrintKeys();
    }
};

TEST_F(PrintJobs, TheLanguageFollowsThePrinterAndTheMask) {
    constexpr uint32_t kPcl = 1, kAscii = 2, kPs = 4, kGl2 = 8, kLidil = 0x10;
    struct Case {
        uint32_t printer, mask, pdl;
    } cases[] = {
        {kPcl | kPs, 15, kPdlPcl},       {kAscii, 4, kPdlPostScript}, {kAscii, 2, kPdlAscii},
        {kLidil, 15, kPdlLidil},         {kLidil, 2, kPdlLidil},      {kPs | kAscii, 15, kPdlPostScript},
        {kGl2 | kAscii, 15, kPdlGl2},    {kPcl | kGl2, 8, kPdlGl2},   {kPs, 3, kPdlPcl},
        {kAscii, 15, kPdlAscii},         {kPs | kGl2, 4, kPdlPostScript},
    };
    for (const Case& c : cases)
        EXPECT_EQ(evaluateAvailPdls(c.printer, c.mask), c.pdl) << c.printer << " " << c.mask;
}

TEST_F(PrintJobs, KeysRefuseValuesOutOfTheirRange) {
    struct Case {
        uint32_t key, value;
        bool accepted;
    } cases[] = {
        {cKeyCfgPdlMask, 0, false},       {cKeyCfgPdlMask, 16, false},      {cKeyCfgPdlMask, 4, true},
        {cKeyCfgPdlMask, 15, true},       {cKeyCfgPageBitMapReq, 0, false}, {cKeyCfgPageBitMapReq, 4, false},
        {cKeyCfgPageBitMapReq, 1, true},  {cKeyCfgPdlOverride, 5, false},   {cKeyCfgPdlOverride, 0, true},
        {cKeyCfgPrintPort, 5, false},     {cKeyCfgPrintPort, 0, true},      {cKeyCfgPrintCurrPdl, 1, false},
        {cKeyCfgPrintRequest, 5, false},  {cKeyCfgPrintRequest, 26, false}, {cKeyCfgPrintRequest, 0, true},
    };
    for (const Case& c : cases) {
        errno = 0;
        const bool accepted = dmSetUint32(c.key, c.value, 0) >= 0;
        EXPECT_EQ(accepted, c.accepted) << std::hex << c.key << " " << c.value;
        if (!c.accepted && c.key != cKeyCfgPrintCurrPdl) EXPECT_EQ(errno, S_dm_BAD_VALUE) << std::hex << c.key;
    }
    uint32_t mask = 0;
    ASSERT_GE(dmGetUint32(cKeyCfgPdlMask, &mask, 0), 0);
    EXPECT_EQ(mask, 15u) << "a refused value leaves the key as it was";
}

// The whole job, cut into slices of at most max bytes.
std::string sliced(uint32_t pdl, uint32_t request, size_t max, size_t* slices) {
    auto job = makeCfgPrintJob(pdl);
    job->start(request, 0, true);
    std::string all;
    *slices = 0;
    for (bool done = false; !done && *slices < 10000; ++*slices) {
        std::string out;
        done = job->slice(out, max);
        EXPECT_LE(out.size(), max);
        all += out;
    }
    return all;
}

TEST_F(PrintJobs, SlicesResumeWhereTheLastOneEnded) {
    for (uint32_t pdl : {kPdlPcl, kPdlPostScript, kPdlGl2, kPdlAscii}) {
        for (uint32_t request : {kRequestConfig, kRequestSecurity1, kRequestSecurity3}) {
            size_t whole = 0, small = 0;
            const std::string one = sliced(pdl, request, kJobBufferSize, &whole);
            // PostScript's first piece holds the fonts of the title and the body.
            const size_t max = pdl == kPdlPostScript ? 6000 : 700;
            const std::string many = sliced(pdl, request, max, &small);
            EXPECT_EQ(one, many) << pdl << " " << request;
            if (one.size() > max) EXPECT_GT(small, whole) << pdl << " " << request;
        }
    }
}

TEST_F(PrintJobs, PagesStartAtSectionsAndPageOneHoldsALineFewer) {
    auto job = makeCfgPrintJob(kPdlAscii);
    job->start(kRequestConfig, 0, false);
    ASSERT_GE(job->pageCount(), 2) << "the one-column page is longer than a page";
    const auto& starts = job->pageStarts();
    EXPECT_EQ(starts[0], 1u);
    EXPECT_LE(starts[1] - starts[0], unsigned(job->linesPerPage() - 1));
    for (size_t p = 1; p + 1 < starts.size(); ++p) EXPECT_LE(starts[p + 1] - starts[p], unsigned(job->linesPerPage()));
    for (size_t p = 1; p < starts.size(); ++p) {
        uint32_t flags = 0;
        char buf[256];
        configPageGetStdLine(starts[p], buf, &flags, 20);
        EXPECT_EQ(flags, 1u << 24) << "page " << p + 1 << " starts with a section";
    }
}

TEST_F(PrintJobs, TextsThatHoldCommandsPrintLiterally) {
    const std::string text = ") showpage (\x1b" "E@PA0,0;PD;\\";
    auto ps = makeCfgPrintJob(kPdlPostScript);
    EXPECT_EQ(ps->literal(text), "\\) showpage \\(\\033E@PA0,0;PD;\\\\");
    EXPECT_EQ(ps->literal("caf\xe9"), "caf\\351") << "bytes beyond ASCII go by their code";
    for (uint32_t pdl : {kPdlPcl, kPdlGl2, kPdlAscii}) {
        const std::string out = makeCfgPrintJob(pdl)->literal(text);
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << pdl;
        EXPECT_EQ(out.find('\x03'), std::string::npos) << pdl;
        EXPECT_NE(out.find(") showpage (?E@PA0,0;PD;"), std::string::npos) << pdl;
    }
}

}  // namespace

namespace {

TEST_F(PrintJobs, TheFiveLanguagePclPageHasOneCopyPerLanguage) {
    auto job = makeCfgPrintJob(kPdlPcl, kPclLanguagesAndBitmap);
    job->start(kRequestConfig, 0, false);
    std::string out;
    for (bool done = false; !done && out.size() < 10 * kJobBufferSize;) {
        std::string piece;
        done = job->slice(piece, kJobBufferSize);
        out += piece;
    }
    EXPECT_NE(out.find("ZK Network Configuration Page\r\n"), std::string::npos);
    size_t headings = 0, sections = 0;
    for (size_t at = out.find("\x1b(s3B"); at != std::string::npos; at = out.find("\x1b(s3B", at + 1)) ++headings;
    for (size_t at = out.find("General Information"); at != std::string::npos; at = out.find("General Information", at + 1))
        ++sections;
    EXPECT_EQ(headings, 1u + 4u) << "the title, then a heading for each copy after the first";
    EXPECT_EQ(sections, 5u);
    auto bitmap = makeCfgPrintJob(kPdlPcl, kPclBitmap);
    bitmap->start(kRequestConfig, 0, false);
    std::string empty;
    bitmap->slice(empty, kJobBufferSize);
    EXPECT_EQ(empty.find("General Information"), std::string::npos) << "no text, and the bitmap is empty";
}

}  // namespace
