// The printer's own parts: profiles from text, the guard areas of its memory and the rules
// its stream engine checks.
#include <gtest/gtest.h>

#include <cstring>

#include <stdlib.h>

#include "host/printer/printer_control_state.h"
#include "host/printer/printer_memory.h"
#include "host/printer/printer_profile.h"
#include "host/printer/printer_streams.h"
#include "host/printer/printer_wire.h"

namespace printer {
namespace {

// Exercises three parts of the simulated printer without a card. Profile tests parse text or load
// files and compare the resulting fields and error texts. Memory tests damage single bytes around
// a block and probe the bounds of address translation. Stream tests play the card themselves: they
// let the engine post reads, take one lent on channel 3, answer it with bytes of job 7, then look
// at the violations the shared control object collected or at the jobs reported as accounted.
bool sameProfile(const Profile& a, const Profile& b) {
    // Only the fields listed here are compared, so a field added to the profile has to be added
    // here too, or the default-file test will not notice a difference in it.
    return a.manufacturer == b.manufacturer && a.model == b.model && a.languages == b.languages &&
           a.device_id == b.device_id && a.identify_version == b.identify_version &&
           a.printer_class == b.printer_class && a.display_columns == b.display_columns &&
           a.display_lines == b.display_lines && a.nls_language == b.nls_language &&
           a.peripheral_name == b.peripheral_name && a.peripheral_type == b.peripheral_type &&
           a.status_texts == b.status_texts && a.status == b.status && a.menu_types == b.menu_types &&
           a.accept_config_page == b.accept_config_page && a.ring_entries == b.ring_entries &&
           a.interrupt_card == b.interrupt_card && a.carriers == b.carriers &&
           a.dgram_min == b.dgram_min && a.dgram_max == b.dgram_max &&
           a.stream_reads == b.stream_reads && a.stream_buffer == b.stream_buffer &&
           a.stream_rate == b.stream_rate && a.eoj_ack_delay_ms == b.eoj_ack_delay_ms &&
           a.backchannel_on_eoj == b.backchannel_on_eoj;
}

TEST(PrinterProfile, TheDefaultFileIsTheBuiltInPrinter) {
    Profile fromFile;
    std::string error;
    ASSERT_TRUE(loadProfile(PRINTER_PROFILES "/default.profile", &fromFile, &error)) << error;
    EXPECT_TRUE(sameProfile(fromFile, Profile{}));
    // The whole string is compared, so the order of the keys and the closing semicolon are pinned
    // along with the values.
    EXPECT_EQ(Profile{}.deviceId(),
              "MFG:ZK;CMD:PJL,PCL,PCLXL,POSTSCRIPT;MDL:ZK LaserPrinter 9000;CLS:PRINTER;DES:ZK "
              "LaserPrinter 9000;");
}

TEST(PrinterProfile, EveryShippedProfileLoads) {
    for (const char* name : {"default", "no-pjl", "dw-pcl", "long-device-id"}) {
        Profile p;
        std::string error;
        EXPECT_TRUE(loadProfile(std::string(PRINTER_PROFILES "/") + name + ".profile", &p, &error))
            << name << ": " << error;
    }
    Profile p;
    std::string error;
    ASSERT_TRUE(loadProfile(PRINTER_PROFILES "/long-device-id.profile", &p, &error));
    EXPECT_GT(p.deviceId().size(), 256u);   // more than a request buffer holds
    EXPECT_FALSE(loadProfile(PRINTER_PROFILES "/missing.profile", &p, &error));
}

TEST(PrinterProfile, LinesAreCheckedOneByOne) {
    struct Row {
        const char* name;
        const char* text;
        bool ok;
        const char* error_has;
    } rows[] = {
        {"comments and blanks", "# a printer\n\n  model = X  \n", true, ""},
        {"hex and lists", "identify-version = 0x10b\nmenu-types = 5, 3\nstatus.18 = 255\n", true, ""},
        {"unknown name", "model = X\ncolour = red\n", false, "line 2"},
        {"no equals sign", "model X\n", false, "no '='"},
        {"number too large", "display-columns = 256\n", false, "line 1"},
        {"status index past the end", "status.19 = 1\n", false, "line 1"},
        {"a ring of one entry", "ring-entries = 1\n", false, "line 1"},
        {"bad yes/no", "interrupt = maybe\n", false, "line 1"},
    };
    // Each row parses into a fresh profile and error text, so nothing set by one row can help the
    // next one pass.
    for (const Row& r : rows) {
        Profile p;
        std::string error;
        EXPECT_EQ(parseProfile(r.text, &p, &error), r.ok) << r.name;
        // Searching for an empty text succeeds at position 0, so the rows that should parse put no
        // condition on the error text.
        EXPECT_NE(error.find(r.error_has), std::string::npos) << r.name << ": " << error;
    }
    Profile p;
    std::string error;
    ASSERT_TRUE(parseProfile("identify-version = 0x10b\nmenu-types = 5, 3\n", &p, &error));
    EXPECT_EQ(p.identify_version, 0x10b);
    EXPECT_EQ(p.menu_types, (std::vector<uint8_t>{5, 3}));
}

TEST(PrinterMemory, GuardAreasCatchWritesPastABlock) {
    PrinterMemory mem(1 << 16);
    struct Row {
        const char* name;
        int offset;   // from the block's first byte
        bool caught;
    } rows[] = {
        {"inside the block", 0, false},
        {"last byte of the block", 256, false},
        {"one past the end", 257, true},
        {"in the rounding after the end", 260, true},
        {"one before the start", -1, true},
        {"far before the start", -64, true},
    };
    for (const Row& r : rows) {
        // A new arena for each row keeps one row's damage out of the next, and leaves the outer
        // arena undamaged for the merge check below.
        PrinterMemory fresh(1 << 16);
        uint32_t a = *fresh.allocate(257);
        // The window starts one guard area before the block and ends one after its 257 bytes, so
        // index kGuardBytes + offset reaches both sides. Offset -64 stays inside it only while a
        // guard area has at least 64 bytes.
        uint8_t* p = static_cast<uint8_t*>(fresh.translate(a - PrinterMemory::kGuardBytes, 257 + 2 * PrinterMemory::kGuardBytes));
        // XOR with a non-zero value changes the byte whatever it held, so the test needs no
        // knowledge of the fill pattern.
        p[PrinterMemory::kGuardBytes + r.offset] ^= 0x5a;
        EXPECT_EQ(!fresh.checkGuards(), r.caught) << r.name;
        fresh.release(a);
        // The guards have been checked once by hand and the block then released, yet one damaged
        // block must leave exactly one entry.
        EXPECT_EQ(fresh.brokenGuards().size(), r.caught ? 1u : 0u) << r.name;
    }
    // Released blocks merge, so the arena can be used whole again.
    std::vector<uint32_t> blocks;
    while (auto a = mem.allocate(1000)) blocks.push_back(*a);
    // Makes sure the arena really was cut into many pieces, without which the merge check would
    // prove little.
    ASSERT_GT(blocks.size(), 10u);
    for (uint32_t a : blocks) mem.release(a);
    // One block with a single pair of guards fills all 65536 bytes, so this succeeds only if every
    // released piece has merged back into one.
    EXPECT_TRUE(mem.allocate((1 << 16) - 2 * PrinterMemory::kGuardBytes));
    EXPECT_TRUE(mem.brokenGuards().empty());
}

TEST(PrinterMemory, TranslationStaysInsideTheArena) {
    PrinterMemory mem(4096);
    uint32_t base = PrinterMemory::kBase;
    EXPECT_TRUE(mem.translate(base, 4096));
    EXPECT_FALSE(mem.translate(base, 4097));
    EXPECT_FALSE(mem.translate(base - 1, 1));
    // Even a length of zero is refused when the address lies outside the arena.
    EXPECT_FALSE(mem.translate(0, 0));
    // In 32 bits 0xFFFFFFF0 + 0x20 comes to 0x10, so a bounds check on the plain sum would see a
    // small end address.
    EXPECT_FALSE(mem.translate(0xFFFFFFF0u, 0x20));   // no wrap-around
    EXPECT_TRUE(mem.translate(base + 4095, 1));
}

// After the printer resets a channel, data of the reset job that the card sent before it
// answered the reset was on its way already, and so is data in a buffer it held when it
// answered; data in a buffer lent after the answer breaks the rule.
TEST(PrinterStreams, DataOfAResetJobIsAFaultOnlyOnceTheCardAnsweredTheReset) {
    char dir[] = "/tmp/zjstreamsXXXXXX";
    // mkdtemp writes the final name over the X characters, hence a writable array and not a
    // pointer to a literal.
    ASSERT_TRUE(mkdtemp(dir));
    PrinterMemory mem(1 << 20);
    Control control(Profile{}, dir);
    Streams streams(mem, control, 32, 4);
    // A read of channel 3 lent to the card, and the card's answer with n bytes of job 7.
    auto lend = [&] {
        Packets lent;
        streams.postReads(&lent);
        Lent read;
        for (const Outgoing& o : lent)
            if (o.header.channel == 3 && !read.buffer)
                read = Lent{o.header, *streams.buffer(o.capacity), o.capacity, o.what};
        // The lambda returns a value, and a fatal ASSERT can only be used in a function returning
        // void.
        EXPECT_NE(read.buffer, 0u);
        return read;
    };
    auto fill = [&](const Lent& read, uint16_t n) {
        PacketHeader h = read.header;
        h.data = read.buffer;
        h.length = n;
        h.word28 = 7;
        streams.reply(h, read);
        streams.fileWaiting();
    };
    fill(lend(), 100);
    // Baseline: data of job 7 is accepted before any reset.
    ASSERT_TRUE(control.violations().empty());
    streams.resetChannel(3);
    fill(lend(), 100);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(control.violations().empty()) << control.violations().front();
    // Lent before the reset is answered and filled after it: the buffer the card still held, which
    // must be tolerated.
    const Lent held = lend();
    streams.resetAnswered(3);
    fill(held, 100);
    EXPECT_TRUE(control.violations().empty()) << control.violations().front();
    // This read is lent after the answer, so the same 100 bytes of job 7 now count as the single
    // violation.
    fill(lend(), 100);
    ASSERT_EQ(control.violations().size(), 1u);
    EXPECT_NE(control.violations()[0].find("after the job ended"), std::string::npos);
    EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

// The printer answers a job's PJL end of job once, with its pages, however the card cuts the
// job into buffers; PJL-looking text in the page description is data, not a command.
TEST(PrinterStreams, PjlIsReadAtTheJobStartAndAfterAUniversalExitOnly) {
    const std::string uel = "\x1b%-12345X";
    // The job holds two near misses inside the page data: an EOJ line with no universal exit
    // before it, and an exit cut short after "1234". Taking either as real would end the job early
    // or account it twice.
    const std::string job = uel + "@PJL USTATUS JOB=ON\r\n@PJL SET JOBID=ON\r\n\r\n@PJL JOB NAME=\"t\"\r\n"
                            "@PJL ENTER LANGUAGE=PCL\r\npage one\f\r\n@PJL EOJ NAME=\"inside\"\r\n\x1b%-1234"
                            "page two\f" + uel + "@PJL EOJ NAME=\"t\"\r\n" + uel;
    // The exit sequence is 9 bytes long, so sizes 1, 2 and 5 always split it. At 9 the opening one
    // fits a buffer, but the one after the pages starts at byte 146, two bytes into a buffer, and
    // is split as well.
    for (size_t cut : {size_t(1), size_t(2), size_t(5), size_t(9), size_t(64), job.size()}) {
        SCOPED_TRACE("buffers of " + std::to_string(cut) + " bytes");
        char dir[] = "/tmp/zjstreamsXXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        PrinterMemory mem(1 << 20);
        Control control(Profile{}, dir);
        Streams streams(mem, control, 32, 4);
        std::vector<std::pair<uint32_t, uint32_t>> accounted;
        streams.onJobAccounted([&](uint32_t id, uint32_t pages) { accounted.emplace_back(id, pages); });
        for (size_t at = 0; at < job.size(); at += cut) {
            Packets lent;
            streams.postReads(&lent);
            Lent read;
            for (const Outgoing& o : lent)
                if (o.header.channel == 3 && !read.buffer)
                    read = Lent{o.header, *streams.buffer(o.capacity), o.capacity, o.what};
            ASSERT_NE(read.buffer, 0u);
            // The last buffer may be shorter: the job has 183 bytes, so cuts of 64 give 64, 64 and
            // 55.
            const size_t n = std::min(cut, job.size() - at);
            // The reply header carries only an arena address, so the bytes must be in the
            // printer's memory before reply() is called.
            std::memcpy(mem.translate(read.buffer, uint32_t(n)), job.data() + at, n);
            PacketHeader h = read.header;
            h.data = read.buffer;
            h.length = uint16_t(n);
            // Every piece bears the same job number, so the engine has to carry its parsing state
            // from one buffer to the next.
            h.word28 = 7;
            streams.reply(h, read);
            streams.fileWaiting();
        }
        ASSERT_EQ(accounted.size(), 1u);
        // Two form feeds, one after each page text, make two pages.
        EXPECT_EQ(accounted[0].second, 2u);
        EXPECT_TRUE(control.violations().empty()) << control.violations().front();
        EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
    }
}

}  // namespace
}  // namespace printer
