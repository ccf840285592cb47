// The TXT records, priorities and names the responder announces.
#include <gtest/gtest.h>

#include <numeric>

#include "discovery/mdns/mdns_private.h"

using namespace mdns;

namespace {

// Checks the TXT strings, priorities and names on plain values, without a running responder. The
// printer helper fills a TxtInput for a PostScript and PCL printer without queue, location,
// contact or features, and each test changes only the fields it is about. Several checks address
// strings by index, so they also pin the order in which formulateTxt adds its keys.
TxtInput printer(uint32_t number) {
    TxtInput in;
    in.number = number;
    in.qtotal = 1;
    in.languages = kLangPostScript | kLangPcl;
    in.model = "ZK Laser 9";
    in.manufacturer = "ZK";
    in.priority = 40;
    in.fqdn = "NQX0a0b0c.local";
    return in;
}

// Counts the length byte of each string, as TxtBuffer does, but from the finished result.
size_t wireBytes(const std::vector<std::string>& txt) {
    return std::accumulate(txt.begin(), txt.end(), size_t(0), [](size_t n, const std::string& s) { return n + s.size() + 1; });
}

}  // namespace

TEST(MdnsTxt, RawServiceCarriesTheKeysInOrder) {
    bool valid = false;
    const auto txt = formulateTxt(printer(1), &valid);
    ASSERT_TRUE(valid);
    const std::vector<std::string> want = {"txtvers=1", "qtotal=1", "pdl=application/postscript",
                                           "ty=ZK Laser 9", "product=(ZK Laser 9)", "usb_MFG=ZK",
                                           "usb_MDL=ZK Laser 9", "priority=40", "adminurl=http://NQX0a0b0c.local"};
    // The whole list is compared, so an added key or a changed order fails here.
    EXPECT_EQ(txt, want);
}

TEST(MdnsTxt, QueuesAndIppGetTheirOwnKeys) {
    struct Case {
        uint32_t type;
        uint32_t languages;
        bool valid;
        const char* pdl;
    } cases[] = {
        {kText, kLangPostScript, true, "pdl=text/plain"},
        {kBinps, kLangPostScript, true, "pdl=application/postscript"},
        {kBinps, kLangPcl, false, nullptr},   // no PostScript: no TXT at all
        {kAuto, kLangPostScript, true, "pdl=application/postscript,text/plain"},
        {kRaw, kLangPostScript, true, "pdl=application/postscript"},
    };
    for (const Case& c : cases) {
        // The input keeps only a pointer, so the queue has to live until formulateTxt returns.
        Queue q{true, "Q1", c.type};
        TxtInput in = printer(4);
        in.queue = &q;
        in.languages = c.languages;
        bool valid = false;
        const auto txt = formulateTxt(in, &valid);
        EXPECT_EQ(valid, c.valid) << c.type;
        // A refused queue gives an empty list, and the indexes below would run past its end.
        if (!c.valid) continue;
        EXPECT_EQ(txt[2], "rp=Q1");
        EXPECT_EQ(txt[3], c.pdl);
        const bool binary = std::find(txt.begin(), txt.end(), "Binary=T") != txt.end();
        // The features are 0 here, so only the BINPS type can bring in the binary keys.
        EXPECT_EQ(binary, c.type == kBinps) << c.type;
    }
    Queue missing;
    TxtInput in = printer(5);
    in.queue = &missing;
    // Starts as true to show that formulateTxt clears it.
    bool valid = true;
    EXPECT_TRUE(formulateTxt(in, &valid).empty());
    EXPECT_FALSE(valid);

    const auto ipp = formulateTxt(printer(2), &valid);
    // IPP adds rp after pdl, at index 3, while an LPD queue has it before pdl, at index 2.
    EXPECT_EQ(ipp[3], "rp=ipp/port1");
    TxtInput noPs = printer(1);
    noPs.languages = kLangPcl;
    // Index 4 follows txtvers, qtotal, pdl and ty.
    EXPECT_EQ(formulateTxt(noPs, &valid)[4], "product=(ZK ZK Laser 9)");
    EXPECT_EQ(formulateTxt(printer(13), &valid), std::vector<std::string>{""});
}

TEST(MdnsTxt, StringsPastTheLimitAreLeftOutAndLaterOnesStillTried) {
    TxtInput in = printer(1);
    in.model = std::string(200, 'm');           // ty= and usb_MDL= fit, product=(...) too
    in.location = std::string(240, 'l');        // note= no longer fits after them
    in.contact = "c";
    bool valid = false;
    const auto txt = formulateTxt(in, &valid);
    EXPECT_LE(wireBytes(txt), kTxtLimit);
    EXPECT_EQ(std::count_if(txt.begin(), txt.end(), [](const std::string& s) { return s.rfind("note=", 0) == 0; }), 0);
    // This string comes after one that was skipped: with pdl=application/postscript the strings up
    // to usb_MFG= take 472 bytes, usb_MDL= would need 209 more, and the 12 bytes of priority=40
    // bring the sum to 484.
    EXPECT_NE(std::find(txt.begin(), txt.end(), "priority=40"), txt.end());
    in.model = std::string(300, 'm');           // past 255 characters: never added
    const auto longModel = formulateTxt(in, &valid);
    EXPECT_EQ(std::count_if(longModel.begin(), longModel.end(), [](const std::string& s) { return s.rfind("ty=", 0) == 0; }), 0);
    in.model = "M";
    in.location = "Room 1";
    in.contact = "Desk";
    // The note is the last string because without binary support no key follows it.
    EXPECT_EQ(formulateTxt(in, &valid).back(), "note=Room 1 (Desk)");
}

TEST(MdnsTxt, PrioritiesAndTheDefaultService) {
    EXPECT_EQ(servicePriority(1, 1), 30);
    EXPECT_EQ(servicePriority(1, 6), 40);
    EXPECT_EQ(servicePriority(6, 6), 30);
    EXPECT_EQ(servicePriority(2, 1), 60);
    EXPECT_EQ(servicePriority(12, 1), 59);
    // Being the chosen service does not help numbers from 13 up.
    EXPECT_EQ(servicePriority(14, 14), 100);
    EXPECT_EQ(defaultHighestPriority(kLangPostScript, 0), 6u);
    EXPECT_EQ(defaultHighestPriority(kLangPostScript, kFeatureBinaryPs), 1u);
    EXPECT_EQ(defaultHighestPriority(kLangPcl, 0), 1u);
}

TEST(MdnsNames, ConflictsTakeTheMacSuffixThenANumber) {
    EXPECT_EQ(renamedService("Printer", "0A0B0C"), "Printer [0A0B0C]");
    EXPECT_EQ(renamedService("Printer [0A0B0C]", "0A0B0C"), "Printer [0A0B0C] #2");
    // The suffix is found although it no longer ends the name, so the number goes up and no second
    // suffix is added.
    EXPECT_EQ(renamedService("Printer [0A0B0C] #2", "0A0B0C"), "Printer [0A0B0C] #3");
    const std::string cut = renamedService(std::string(70, 'x'), "0A0B0C");
    // 54 of the 70 characters are kept, and the 9 of the suffix make 63.
    EXPECT_EQ(cut.size(), 63u);
    EXPECT_EQ(cut.substr(cut.size() - 9), " [0A0B0C]");
    EXPECT_EQ(stripBlanks("  a b  "), "a b");
    EXPECT_EQ(escapeLabel("a.b"), "a\\.b");
}
