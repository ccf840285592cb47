// The packet header, the identify and device-identifier rules and the registration state
// machine, checked against independent expectations (the printer's own codec included).
#include <gtest/gtest.h>

#include "host/printer/printer_requests.h"
#include "host/printer/printer_wire.h"
#include "printerlink/iio/iio_cgp.h"
#include "printerlink/iio/iio_identify.h"
#include "printerlink/common/iio_packet.h"

namespace printerlink {
namespace {

// Runs the codec, the identify rules, the device id parser and the registration steps on their
// own, with no transport or key store behind them. The expected values are literals or come from
// the printer side, so an error made the same way in both directions of the card's code still
// shows. Where a test walks a table, each row starts from fresh input and failures carry the row's
// name, so one bad row does not hide the next. Order matters in the registration test, where a
// row's answers go one by one into a single state machine and the packets it asks for are
// collected.
TEST(IioHeader, CardAndPrinterCodecsAgreeOnEveryField) {
    IioPktHdr h;
    // Neighbouring fields get different bytes, so a swapped pair, a wrong offset or a wrong width
    // shows in the byte comparison below.
    h.tag = 0x11223344;
    h.cls = 3;
    h.status = 0x55;
    h.modifier = 0x66;
    h.code = 0x77;
    h.data = 0x8899aabb;
    h.length = 0x01020304;
    h.word16 = 0x05060708;
    h.word20 = 0x090a;
    h.channel = 0x0b0c;
    h.byte24 = 0x0d;
    h.eoj = 0x0e;
    h.word26 = 0x0f10;
    h.jobId = 0x11121314;
    uint8_t raw[kIioHeaderBytes];
    h.encode(raw);
    // Byte order on the wire is little-endian, field by field.
    const uint8_t expect[kIioHeaderBytes] = {0x44, 0x33, 0x22, 0x11, 3,    0x55, 0x66, 0x77,
                                             0xbb, 0xaa, 0x99, 0x88, 0x04, 0x03, 0x02, 0x01,
                                             0x08, 0x07, 0x06, 0x05, 0x0a, 0x09, 0x0c, 0x0b,
                                             0x0d, 0x0e, 0x10, 0x0f, 0x14, 0x13, 0x12, 0x11};
    // Needed beside the round trip: two codecs sharing one wrong offset would still agree with
    // each other.
    EXPECT_EQ(0, memcmp(raw, expect, sizeof raw));
    printer::PacketHeader ph = printer::PacketHeader::decode(raw);
    EXPECT_EQ(ph.tag, h.tag);
    EXPECT_EQ(ph.data, h.data);
    EXPECT_EQ(ph.channel, h.channel);
    // The printer's word28 and the card's jobId are the same last four bytes, 28 to 31.
    EXPECT_EQ(ph.word28, h.jobId);
    auto back = ph.encode();
    IioPktHdr again = IioPktHdr::decode(back.data());
    // word24() reads bytes 24 to 27 as one little-endian word: 0d 0e 10 0f gives 0x0f100e0d, with
    // byte24 lowest, eoj next and word26 in the upper half.
    EXPECT_EQ(again.word24(), 0x0f100e0du);
    // Covers the fields not compared one by one above.
    EXPECT_EQ(0, memcmp(back.data(), expect, sizeof expect));
}

// The modes do not follow version ranges: 0x100 has sync, 0x101 has not, 0x104 has it again. The
// rows marked unknown get sync without local acknowledgement, so a comparison such as "at least
// 0x101" cannot replace the lookup.
TEST(Identify, EndOfJobModesFollowTheInterfaceVersion) {
    struct Row {
        const char* name;
        uint16_t version;
        bool sync, local;
    } rows[] = {
        {"version 0", 0x000, true, true},        {"old printer", 0x0ff, true, false},
        {"0x100", 0x100, true, false},           {"0x101", 0x101, false, false},
        {"0x104", 0x104, true, false},           {"0x105 alone", 0x105, false, false},
        {"0x106", 0x106, true, false},           {"0x108 both", 0x108, true, true},
        {"default profile", 0x109, true, false}, {"0x10b both off", 0x10b, false, false},
        {"0x10d", 0x10d, true, false},           {"0x110", 0x110, true, false},
        {"0x112 both on", 0x112, true, true},    {"0x114 unknown", 0x114, true, false},
        {"0x201", 0x201, false, false},          {"0x140 unknown", 0x140, true, false},
    };
    for (const Row& r : rows) {
        EojModes m = eojModesForVersion(r.version);
        EXPECT_EQ(m.sync, r.sync) << r.name;
        EXPECT_EQ(m.local_ack, r.local) << r.name;
    }
}

TEST(Identify, CardRecordHoldsTheCardsValues) {
    uint8_t rec[kIdentifyBytes];
    cardIdentifyRecord(rec);
    // The printer's own check of what a card must answer.
    EXPECT_EQ(printer::checkCardIdentify(std::vector<uint8_t>(rec, rec + kIdentifyBytes)), "");
}

// With a command set field the languages come from that field alone, so a model called "PJL PCL
// Printer" sets no flag; without one the whole string is searched. A list holding both DW-PCL and
// PCL is expected to report no PCL.
TEST(DeviceId, LanguagesModelAndMask) {
    struct Row {
        const char* name;
        const char* id;
        bool pjl, ps, gl2, pcl;
        const char* model;
        // The rows fit 1 for PCL, or 2 when PCL is absent, plus 4 for PostScript and 8 for GL/2;
        // PJL adds nothing. PCL with GL/2 gives 1 + 8 = 9, PostScript alone 2 + 4 = 6.
        uint32_t mask;
    } rows[] = {
        {"laser", "MFG:ZK;CMD:PJL,PCL,PCLXL,POSTSCRIPT;MDL:ZK LaserPrinter 9000;CLS:PRINTER;", true,
         true, false, true, "ZK LaserPrinter 9000", 5},
        {"long field names", "MANUFACTURER:ZK;COMMAND SET:PJL,PCL,GL/2;MODEL:Plotter 5;", true,
         false, true, true, "Plotter 5", 9},
        {"MODEL wins over MDL", "MDL:short;CMD:PCL;MODEL:long name;", false, false, false, true,
         "long name", 1},
        {"PCLXL is not PCL", "CMD:PJL,PCLXL;MDL:X;", true, false, false, false, "X", 2},
        {"DW-PCL is not PCL", "CMD:DW-PCL,PCL;MDL:Y;", false, false, false, false, "Y", 2},
        {"a model naming a language", "CMD:POSTSCRIPT;MDL:PJL PCL Printer;", false, true, false,
         false, "PJL PCL Printer", 6},
        {"no command set: plain search", "PJL POSTSCRIPT", true, true, false, false, "", 6},
        {"model cut to 39", "CMD:PCL;MDL:0123456789012345678901234567890123456789XYZ;", false,
         false, false, true, "012345678901234567890123456789012345678", 1},
    };
    for (const Row& r : rows) {
        DeviceIdFacts f = parseDeviceId(r.id);
        EXPECT_EQ(f.pjl, r.pjl) << r.name;
        EXPECT_EQ(f.postscript, r.ps) << r.name;
        EXPECT_EQ(f.gl2, r.gl2) << r.name;
        EXPECT_EQ(f.pcl, r.pcl) << r.name;
        // The longest row has 40 digits and XYZ; 39 characters remain, so the result ends in 8.
        EXPECT_EQ(f.model, r.model) << r.name;
        EXPECT_EQ(pageLanguageBits(f), r.mask) << r.name;
    }
}

// ---- the registration state machine ----

struct Sent {
    // For a configuration page word28 counts down the pages left, 2 then 1. For a menu offer the
    // modifier is the type, except that type 1 goes out as 0, and word28 counts down the offers
    // left, 4 to 1.
    uint8_t code, modifier, byte24;
    uint32_t word28;
    bool operator==(const Sent&) const = default;
};

// Code 2 is the go-ahead, code 0 answers a configuration page and code 1 a menu offer; a nonzero
// status refuses. In the row with three refusals, 2 sends page one, two good answers send page two
// and then type 5, and the refusals bring 3, 2 and 1.
TEST(CgpRegistration, SequencesOfPrinterAnswers) {
    struct Row {
        const char* name;
        bool legacy;
        int config_pages;
        std::vector<std::pair<uint8_t, uint8_t>> answers;   // code, status
        std::vector<Sent> sent;
        CgpRegistration::State state;
        int accepted;   // -1 none
    } rows[] = {
        {"default printer accepts everything", false, 2,
         {{2, 0}, {0, 0}, {0, 0}, {1, 0}},
         {{0, 0, 0x50, 2}, {0, 0, 0x51, 1}, {1, 5, 0x50, 4}},
         CgpRegistration::kDone, 5},
        {"config page refused ends those registrations", false, 2,
         {{2, 0}, {0, 1}, {1, 0}},
         {{0, 0, 0x50, 2}, {1, 5, 0x50, 4}},
         CgpRegistration::kDone, 5},
        {"menu refused three times offers 5, 3, 2, 1", false, 2,
         {{2, 0}, {0, 0}, {0, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 0}},
         {{0, 0, 0x50, 2}, {0, 0, 0x51, 1}, {1, 5, 0x50, 4}, {1, 3, 0x50, 3}, {1, 2, 0x50, 2},
          {1, 0, 0x50, 1}},
         CgpRegistration::kDone, 1},
        {"every menu type refused", false, 1,
         {{2, 0}, {0, 0}, {1, 1}, {1, 1}, {1, 1}, {1, 1}},
         {{0, 0, 0x51, 1}, {1, 5, 0x50, 4}, {1, 3, 0x50, 3}, {1, 2, 0x50, 2}, {1, 0, 0x50, 1}},
         CgpRegistration::kDone, -1},
        {"version 0 printer gets one try of type 1", true, 2,
         {{2, 0}, {0, 0}, {0, 0}, {1, 1}},
         {{0, 0, 0x50, 2}, {0, 0, 0x51, 1}, {1, 0, 0x50, 1}},
         CgpRegistration::kDone, -1},
        {"a carrier before the go-ahead waits", false, 2,
         {{4, 0}, {3, 0}, {2, 0}},
         {{0, 0, 0x50, 2}},
         CgpRegistration::kConfigPage, -1},
        {"carrier returns and unknown codes are dropped", false, 2,
         {{5, 0}, {9, 0}},
         {},
         CgpRegistration::kStart, -1},
        {"later carriers after the registrations are only kept", false, 2,
         {{2, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}, {4, 0}},
         {{0, 0, 0x50, 2}, {0, 0, 0x51, 1}, {1, 5, 0x50, 4}},
         CgpRegistration::kDone, 5},
    };
    for (const Row& r : rows) {
        CgpRegistration reg(r.config_pages);
        // Has to come before the first answer, since it cuts the menu offers to a single try of
        // type 1.
        if (r.legacy) reg.legacyMenu();
        std::vector<Sent> sent;
        int accepted = -1, registrations = 0;
        for (auto [code, status] : r.answers) {
            auto step = reg.onResponse(code, status);
            // Codes 0 to 4 bring a carrier worth keeping; 5 and 9 in the rows are dropped.
            EXPECT_EQ(step.keep, code <= 4) << r.name << " code " << int(code);
            if (step.register_channels) ++registrations;
            if (step.send) sent.push_back({step.send->code, step.send->modifier, step.send->byte24, step.send->word28});
            if (step.accepted_menu_type) accepted = *step.accepted_menu_type;
        }
        EXPECT_EQ(sent, r.sent) << r.name;
        EXPECT_EQ(reg.state(), r.state) << r.name;
        EXPECT_EQ(accepted, r.accepted) << r.name;
        // A second go-ahead must not register the channels again, so the count is 1 however many
        // come, and 0 while the machine has not left its start state.
        EXPECT_EQ(registrations, reg.state() == CgpRegistration::kStart ? 0 : 1) << r.name;
    }
}

}  // namespace
}  // namespace printerlink
