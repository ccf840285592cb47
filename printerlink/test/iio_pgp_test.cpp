// The printer's requests, one row per case: what the card answers and which keys it writes.
#include <gtest/gtest.h>

#include <functional>

#include "host/printer/printer_requests.h"
#include "printerlink/iio_mgr.h"
#include "printerlink/test/fake_keys.h"
#include "tests/support/test_host.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/dm_keys.h"
#include "config/keys/printerlink_keys.h"

namespace printerlink {
namespace {

using test::FakeKeys;

// Feeds single printer requests to a real IioMgr that stands between a fake transport and a fake
// key store. A Req becomes a packet in make(), goes through iioProcessIncomingPacket(), and the
// reply lands in the transport's sent list, where the checks read it together with the keys and
// the channel tables. The big table gives each row its own Fixture, so no key or channel carries
// over; the two later tests send several requests through one Fixture because they are about what
// the manager remembers between them. The test host is brought up at the start of each test,
// before a Fixture exists.
class FakeTransport : public Transport {
public:
    void setIioMgrPtr(IioMgr*) override {}
    // Packets live on the heap and are deleted by freePacket() or transSendPacket(), so whatever
    // the manager passes to either must come from new, as these and the ones from make() do, and
    // must not be touched afterwards.
    Packet* getPacket() override { return new Packet(); }
    void freePacket(Packet* p) override {
        ++freed;
        delete p;
    }
    void transSendPacket(Packet* p) override {
        Packet copy = *p;
        // Keeps just the bytes the header announces, as the printer would get them. It cuts but
        // does not pad: data shorter than hdr.length stays short.
        if (copy.data.size() > copy.hdr.length) copy.data.resize(copy.hdr.length);
        sent.push_back(copy);
        delete p;
    }
    uint16_t getCardStatus() override { return status; }
    void setCardStatus(uint16_t s) override { status = s; }
    void setCardError(uint16_t) override {}
    void setShutdown(bool) override {}
    void flush() override {}

    std::vector<Packet> sent;
    uint16_t status = 1;
    int freed = 0;
};

struct Req {
    // Not explicit, so a table row can write a request as a braced list and leave off the tail.
    // The order is code, modifier, data, channel, word20, word24, word28, malformed; {kPgpSetNls,
    // 0, {}, 0, 0, 5} therefore puts 5 in word24.
    Req(uint8_t c, uint8_t m = 0, std::vector<uint8_t> d = {}, uint16_t ch = 0, uint16_t w20 = 0,
        uint32_t w24 = 0, uint32_t w28 = 0, bool bad = false)
        : code(c), modifier(m), data(std::move(d)), channel(ch), word20(w20), word24(w24),
          word28(w28), malformed(bad) {}
    uint8_t code, modifier;
    std::vector<uint8_t> data;
    uint16_t channel, word20;
    uint32_t word24, word28;
    // Marks a request whose data the card failed to fetch; it must be refused without a key being
    // written.
    bool malformed;
};

// The caller owns the packet until it hands it to the manager. The class is set to kIioPgp, so a
// test that wants a carrier has to change it.
Packet* make(const Req& r) {
    auto* p = new Packet();
    // This tag and the data word below are fixed so that the table loop can check that the reply
    // carries both back.
    p->hdr.tag = 0xfeed0001;
    p->hdr.cls = kIioPgp;
    p->hdr.code = r.code;
    p->hdr.modifier = r.modifier;
    p->hdr.data = 0x00200000;
    // The length follows the data, so a row cannot announce more or fewer bytes than it brings.
    p->hdr.length = uint32_t(r.data.size());
    p->hdr.channel = r.channel;
    p->hdr.word20 = r.word20;
    // Splits word 24 as it lies on the wire: the low byte is byte24, the next eoj, the upper half
    // word26. A value of 99 leaves eoj and word26 at 0.
    p->hdr.byte24 = uint8_t(r.word24);
    p->hdr.eoj = uint8_t(r.word24 >> 8);
    p->hdr.word26 = uint16_t(r.word24 >> 16);
    p->hdr.jobId = r.word28;
    p->data = r.data;
    p->malformed = r.malformed;
    return p;
}

// Text with a NUL inside needs a std::string built with its length. "PERIPHERAL\0Front desk" is 10
// + 1 + 10 = 21 bytes, and nul adds the closing one, which gives the 22 that the row expects as
// reply length.
std::vector<uint8_t> bytes(const std::string& s, bool nul = false) {
    std::vector<uint8_t> v(s.begin(), s.end());
    if (nul) v.push_back(0);
    return v;
}

// Takes the payload alone; the header comes from make(), so a row can pair a well-formed body with
// a modifier the card must refuse.
std::vector<uint8_t> fromPrinter(const printer::PgpRequest& r) { return r.data; }

struct Fixture {
    FakeKeys keys;
    FakeTransport transport;
    int resets = 0;
    std::vector<int> reset_channels;
    // Declared after keys and transport, since it takes their addresses and must be destroyed
    // before them.
    IioMgr iio{&transport, &keys};
    Fixture() {
        IioMgr::Hooks h;
        // The hook holds this fixture's address, so a Fixture must stay where it was built.
        h.stream_reset = [this](int c) { reset_channels.push_back(c); };
        iio.setHooks(h);
    }
    // For requests that get an answer: with none sent, back() would read an empty list or return
    // an older reply. The reference is good until the next packet is sent, which may move the
    // list.
    const Packet& send(const Req& r) {
        iio.iioProcessIncomingPacket(make(r));
        return transport.sent.back();
    }
};

struct Row {
    const char* name;
    Req req;
    int status;    // -1: no answer expected
    int length;    // -1: not checked
    std::function<void(Fixture&, const Packet&)> check = nullptr;
    // Runs on the new fixture ahead of the request, to store keys the case depends on. It stands
    // after check, so a row that needs it must fill check too.
    std::function<void(Fixture&)> before = nullptr;
};

const std::string kLaserId =
    "MFG:ZK;CMD:PJL,PCL,PCLXL,POSTSCRIPT;MDL:ZK LaserPrinter 9000;CLS:PRINTER;DES:ZK LaserPrinter 9000;";

std::vector<uint8_t> statusBytes(std::initializer_list<std::pair<int, uint8_t>> set) {
    // Indexes run from 0 to 18; a larger one would write past the end.
    std::vector<uint8_t> v(19, 0);
    for (auto [i, b] : set) v[size_t(i)] = b;
    return v;
}

// Built by the printer's own request code from a profile, so the layout is not repeated here.
// byte1 set to 1 asks for factory defaults.
std::vector<uint8_t> identify(uint16_t version, uint8_t byte1 = 0, uint32_t cls = 1) {
    printer::Profile p;
    p.identify_version = version;
    p.identify_byte1 = byte1;
    p.printer_class = cls;
    return fromPrinter(printer::identifyRequest(p));
}

std::vector<uint8_t> mapping(uint8_t cls, uint16_t number, uint16_t min, uint16_t max,
                             std::vector<std::string> services = {}) {
    return fromPrinter(printer::mappingRequest(cls, number, min, max, services));
}

TEST(PrinterRequests, EachCodeAnswersOnceWithItsStatus) {
    testsupport::TestHost::get();
    // A status of 0 does not by itself mean the request was granted: a short identify, a refused
    // datagram mapping and an unknown language all answer 0 and show the refusal in the card
    // status, the missing entry or the zeroed fields.
    const Row rows[] = {
        {"allocated memory is not offered", {kPgpAllocatedMemory}, 2, 0},
        {"status text 1 stored", {kPgpAsciiStatus, 1, bytes("10001 READY")}, 0, 0,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(0x180b0017), "10001 READY"); }},
        {"status text stops at its NUL", {kPgpAsciiStatus, 0, bytes(std::string("AB\0CD", 5))}, 0, 0,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(0x180b0016), "AB"); }},
        {"status modifier 5 refused", {kPgpAsciiStatus, 5, bytes("x")}, 1, 0},
        {"status with word 24 refused", {kPgpAsciiStatus, 0, bytes("x"), 0, 0, 1}, 1, 0},
        {"device id gives languages and model", {kPgpAsciiStatus, 4, bytes(kLaserId)}, 0, 0,
         [](Fixture& f, const Packet&) {
             EXPECT_EQ(f.keys.str(key::kDeviceId), kLaserId);
             EXPECT_EQ(f.keys.u32(key::kHasPjl), 1u);
             EXPECT_EQ(f.keys.u32(key::kHasPostScript), 1u);
             EXPECT_EQ(f.keys.u32(key::kHasPcl), 1u);
             EXPECT_EQ(f.keys.u32(key::kHasGl2), 0u);
             // PCL gives 1 and PostScript 4; PJL is stored in its own key and adds nothing here.
             EXPECT_EQ(f.keys.u32(key::kPageLanguages), 5u);
             EXPECT_EQ(f.keys.str(key::kModel), "ZK LaserPrinter 9000");
         }},
        {"device id of 1024 characters is taken whole", {kPgpAsciiStatus, 4, std::vector<uint8_t>(1024, 'M')}, 0, 0,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(key::kDeviceId).size(), 1024u); }},
        {"paper out raises the attention key", {kPgpAsyncStatus, 0, statusBytes({{2, 1}})}, 0, 0,
         [](Fixture& f, const Packet&) {
             EXPECT_EQ(f.keys.u32(key::kStatusPaper), 1u);
             // Derived from the paper byte, not sent by the printer as a byte of its own.
             EXPECT_EQ(f.keys.u32(key::kStatusAttention), 1u);
             EXPECT_EQ(f.keys.u32(key::kStatusChanges), 1u);
             EXPECT_EQ(f.keys.u32(key::kStatusLength), 19u);
             ASSERT_EQ(f.keys.lists().size(), 1u);   // all in one list operation
         }},
        {"status bytes without keys change nothing", {kPgpAsyncStatus, 0, statusBytes({{4, 7}, {5, 1}})}, 0, 0,
         [](Fixture& f, const Packet&) {
             EXPECT_TRUE(f.keys.lists().empty());
             // The change counter is not even created, since bytes 4 and 5 have no key.
             EXPECT_FALSE(f.keys.has(key::kStatusChanges));
         }},
        {"status byte 18 is the last with a key", {kPgpAsyncStatus, 0, statusBytes({{18, 3}})}, 0, 0,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.u32(0x080b0015), 3u); }},
        {"async status with a modifier refused", {kPgpAsyncStatus, 1, statusBytes({{0, 1}})}, 1, 0},
        {"channel description of TCP/IP", {kPgpChannelDesc, 0, {}, 3}, 0, 15,
         [](Fixture&, const Packet& r) {
             EXPECT_EQ(r.data[0], 3);
             // The name starts at offset 8 and its NUL is counted: 8 + 6 + 1 = 15, the row's
             // length.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.data[8])), "TCP/IP");
         }},
        {"channel description of an unknown channel", {kPgpChannelDesc, 0, {}, 40}, 0, 10},
        {"channel description with data refused", {kPgpChannelDesc, 0, bytes("x"), 3}, 2, 0},
        {"channel description selector 2 refused", {kPgpChannelDesc, 0, {}, 3, 0, 2}, 2, 0},
        {"identify brings the link up", {kPgpIdentify, 0, identify(0x109)}, 0, 32,
         [](Fixture& f, const Packet& r) {
             EXPECT_EQ(printer::checkCardIdentify(r.data), "");
             EXPECT_EQ(f.keys.u32(key::kBpState), kBpIdentified);
             EXPECT_EQ(f.keys.u32(key::kInterfaceVersion), 0x109u);
             EXPECT_EQ(f.keys.u32(key::kPrinterClass), 1u);
             EXPECT_EQ(f.keys.u32(key::kBpType), 3u);
             EXPECT_EQ(f.keys.identifyKeysCreated(), 1);
             // Identify byte 1 is 0 here, so the start type has to stay unwritten; the next row
             // sets the byte and expects the factory value.
             EXPECT_FALSE(f.keys.has(cKeyBrStartType));
             EXPECT_TRUE(f.iio.eojModes().sync);
         }},
        {"identify asks for factory defaults", {kPgpIdentify, 0, identify(0x112, 1, 6)}, 0, 32,
         [](Fixture& f, const Packet&) {
             EXPECT_EQ(f.keys.u32(cKeyBrStartType), kStartTypeFactory);
             EXPECT_EQ(f.keys.u32(cKeyDmReset), 1u);
             EXPECT_EQ(f.keys.u32(key::kPrinterClass), 1u);   // class 6 is stored as 1
             EXPECT_TRUE(f.iio.eojModes().local_ack);
         }},
        {"short identify refused", {kPgpIdentify, 0, std::vector<uint8_t>(16, 0)}, 0, 0,
         [](Fixture& f, const Packet&) {
             // The reply looks like success, so the card status and the unwritten link state are
             // what tell the refusal.
             EXPECT_EQ(f.transport.status, kCardStatusException);
             EXPECT_FALSE(f.keys.has(key::kBpState));
         }},
        {"stream mapping 0 gives the eight print channels", {kPgpChannelMapping, 0, mapping(0, 0, 0, 0)}, 0, 112,
         [](Fixture& f, const Packet& r) {
             EXPECT_EQ(r.data[1], 8);
             // Sixteen bytes come before the entries and each entry takes 12, its channel number
             // first: 16 + 12 * 8 = 112. A mapping of one channel is 28 bytes long, and a refused
             // datagram mapping just the 16.
             for (int i = 0; i < 8; ++i) EXPECT_EQ(getLe16(&r.data[16 + 12 * i]), i + 1);
             EXPECT_EQ(f.keys.u32(key::kPrintChannels), 8u);
             // Guards the pointer used next. Inside a check a failed ASSERT leaves the lambda
             // alone, and the table goes on with the next row.
             ASSERT_TRUE(f.iio.streamChannel(3));
             EXPECT_EQ(f.iio.streamChannel(3)->name, "tcpip.0");
         }},
        {"mapping with a modifier refused", {kPgpChannelMapping, 1, mapping(0, 0, 0, 0)}, 2, 0,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.transport.status, kCardStatusException); }},
        {"general service mapping keeps its service list",
         {kPgpChannelMapping, 0, mapping(0, 200, 0, 0, {"SCAN", "OTHER"})}, 0, 28,
         [](Fixture& f, const Packet& r) {
             EXPECT_EQ(getLe16(&r.data[16]), 81);
             ASSERT_TRUE(f.iio.streamChannel(81));
             // The number in the name is hexadecimal: channel 81 is 0x51.
             EXPECT_EQ(f.iio.streamChannel(81)->name, "genst51.0");
             // A separator stands at both ends as well, so a whole service name can be found as
             // ";SCAN;".
             EXPECT_EQ(f.iio.streamChannel(81)->services, ";SCAN;OTHER;");
         }},
        {"Xip2 stream mapping", {kPgpChannelMapping, 0, mapping(0, 0x20, 0, 0)}, 0, 28,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.iio.streamChannel(0x20)->name, "xipst20.0"); }},
        {"PML mapping is cut to 8192", {kPgpChannelMapping, 0, mapping(1, 0, 16, 20000)}, 0, 28,
         [](Fixture& f, const Packet& r) {
             EXPECT_EQ(getLe16(&r.data[16]), 0x80);
             // The printer asked for 20000; the reply tells it the size the card will really use.
             EXPECT_EQ(getLe16(&r.data[20]), 8192);
             // One request opens two channels, the PML one and its trap channel, though the
             // 28-byte reply has room for a single entry.
             ASSERT_EQ(f.iio.datagramChannels().size(), 2u);
             EXPECT_EQ(f.iio.datagramChannels()[0]->name, "pmlRequest.0");
             EXPECT_EQ(f.iio.datagramChannels()[1]->id, chan::kPmlTrap);
         }},
        {"datagram maximum 20 refused", {kPgpChannelMapping, 0, mapping(1, 0, 16, 20)}, 0, 16,
         [](Fixture& f, const Packet&) { EXPECT_TRUE(f.iio.datagramChannels().empty()); }},
        {"datagram below the printer's minimum refused", {kPgpChannelMapping, 0, mapping(1, 0, 9000, 9000)}, 0, 16},
        {"keyword matched over its own length", {kPgpSetCardConfig, 0, bytes(std::string("PERIPHERAL\0Front desk", 21), true)}, 0, 22,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(key::kPeripheralName), "Front desk"); }},
        {"peripheral type 2", {kPgpSetCardConfig, 0, bytes(std::string("PERIPHERALTYPE2\0LaserWriter", 27), true)}, 0, 28,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(key::kPeripheralType2), "LaserWriter"); }},
        {"empty keyword refused", {kPgpSetCardConfig, 0, bytes(std::string("\0name", 5), true)}, 1, 0},
        {"unknown keyword refused", {kPgpSetCardConfig, 0, bytes(std::string("COLOUR\0red", 10), true)}, 1, 0},
        {"keyword without a value refused", {kPgpSetCardConfig, 0, bytes("PERIPHERALNAME")}, 1, 0},
        {"value without its NUL ends at the data", {kPgpSetCardConfig, 0, bytes(std::string("PERIPHERALNAME\0abc", 18))}, 0, 18,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(key::kPeripheralName), "abc"); }},
        {"default name taken while none is stored",
         {kPgpSetCardConfig, 0, bytes(std::string("DEFAULTPERIPHERALNAME\0Lobby", 27), true)}, 0, 28,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.keys.str(key::kPeripheralName), "Lobby"); }},
        {"default name leaves a stored name",
         {kPgpSetCardConfig, 0, bytes(std::string("DEFAULTPERIPHERALNAME\0Lobby", 27), true)}, 0, 28,
         [](Fixture& f, const Packet&) {
             EXPECT_EQ(f.keys.str(key::kPeripheralName), "Mine");
             // The default name key also ends up with the stored name, not with the "Lobby" that
             // was offered.
             EXPECT_EQ(f.keys.str(key::kDefaultPeripheralName), "Mine");
         },
         [](Fixture& f) { f.keys.setString(key::kPeripheralName, "Mine"); }},
        {"known language", {kPgpSetNls, 0, {}, 0, 0, 5}, 0, 0,
         [](Fixture& f, const Packet& r) {
             EXPECT_EQ(r.hdr.byte24, 5);
             // Language 5 comes back in byte24 and as 0x105 in the last word.
             EXPECT_EQ(r.hdr.jobId, 0x105u);
             EXPECT_EQ(f.keys.u32(key::kLanguage), 5u);
         }},
        {"unknown language", {kPgpSetNls, 0, {}, 0, 0, 99}, 0, 0,
         [](Fixture&, const Packet& r) {
             // An unknown language is reported by zeros in these fields, not by the reply's
             // status.
             EXPECT_EQ(r.hdr.byte24, 0);
             EXPECT_EQ(r.hdr.jobId, 0u);
         }},
        {"card description", {kPgpIoDesc, 0}, 0, 19,
         [](Fixture&, const Packet& r) {
             // The last word is the part number that the row stored beforehand; 18 characters and
             // the NUL make 19.
             EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), "ZK Tessalink J7961");
         },
         [](Fixture& f) { f.keys.setString(cKeyBrPartNum, "J7961"); }},
        {"card revision without its key", {kPgpIoDesc, 1}, 0, 10},
        {"card description with data refused", {kPgpIoDesc, 0, bytes("x")}, 1, 0},
        {"reset of TCP/IP is counted", {kPgpIoControl, 0, {}, 3}, 0, 0,
         [](Fixture& f, const Packet&) {
             EXPECT_EQ(f.keys.u32(key::kResetsTcpip), 1u);
             // The counter key and the hook are separate effects: the hook is what tells the owner
             // of the stream which channel to reset.
             EXPECT_EQ(f.reset_channels, std::vector<int>{3});
         }},
        {"reset of channel 9 does nothing", {kPgpIoControl, 0, {}, 9}, 0, 0,
         [](Fixture& f, const Packet&) { EXPECT_TRUE(f.reset_channels.empty()); }},
        {"reset of every print channel", {kPgpIoControl, 1}, 0, 0,
         [](Fixture& f, const Packet&) {
             // Modifier 1 names no channel, so the hook runs once for each of the eight print
             // channels.
             EXPECT_EQ(f.reset_channels.size(), 8u);
             EXPECT_EQ(f.keys.u32(key::kResetsDmode), 1u);   // channel 0 counts all five
         }},
        {"checked reset of channel 0 refused", {kPgpIoControl, 4, {}, 0}, 2, 0},
        {"reset kind 2 refused", {kPgpIoControl, 2, {}, 3}, 1, 0},
        {"request the card could not fetch", {kPgpAsciiStatus, 0, {}, 0, 0, 0, 0, true}, 1, 0,
         [](Fixture& f, const Packet&) { EXPECT_TRUE(f.keys.writes().empty()); }},
        {"unknown code refused", {13}, 1, 0},
        {"config page data waits for its channel", {kPgpConfigPageData}, -1, -1,
         [](Fixture& f, const Packet&) { EXPECT_EQ(f.iio.pgpHeld(), 1u); }},
    };
    for (const Row& r : rows) {
        Fixture f;
        if (r.before) r.before(f);
        // Calls the manager directly, because send() needs a reply and some rows expect none.
        f.iio.iioProcessIncomingPacket(make(r.req));
        if (r.status < 0) {
            EXPECT_TRUE(f.transport.sent.empty()) << r.name;
            // There is no reply to hand over, so such a check may look at the fixture only.
            if (r.check) r.check(f, Packet{});
            continue;
        }
        // Exactly one answer per request. A failure here ends the whole table, since sent[0] is
        // read next.
        ASSERT_EQ(f.transport.sent.size(), 1u) << r.name;
        const Packet& reply = f.transport.sent[0];
        EXPECT_EQ(reply.hdr.tag, 0xfeed0001u) << r.name;
        EXPECT_EQ(reply.hdr.data, 0x00200000u) << r.name << ": a reply keeps the printer's buffer";
        EXPECT_EQ(reply.hdr.status, r.status) << r.name;
        if (r.length >= 0) {
            EXPECT_EQ(reply.hdr.length, uint32_t(r.length)) << r.name;
        }
        // Holds for rows that leave the length unchecked as well: a reply has to fit the buffer
        // the printer lent.
        EXPECT_LE(reply.hdr.length, kGpBufferBytes) << r.name;
        if (r.check) r.check(f, reply);
    }
}

TEST(PrinterRequests, StatusChangesOnlyTouchWhatChanged) {
    testsupport::TestHost::get();
    Fixture f;
    f.send({kPgpAsyncStatus, 0, statusBytes({{2, 1}})});
    // Empties the log so that lists() counts just the next request.
    f.keys.clearLog();
    // {1, 0, 0} after paper out cleared: byte 0 and byte 2 change.
    f.send({kPgpAsyncStatus, 0, {1, 0, 0}});
    ASSERT_EQ(f.keys.lists().size(), 1u);
    EXPECT_EQ(f.keys.u32(key::kStatusOffline), 1u);
    EXPECT_EQ(f.keys.u32(key::kStatusAttention), 0u);
    // Two bytes changed but the counter rose by one, from 1 to 2: it counts messages that changed
    // something, not bytes.
    EXPECT_EQ(f.keys.u32(key::kStatusChanges), 2u);
    f.keys.clearLog();
    // Only byte 0 changes: the attention key is not written.
    f.send({kPgpAsyncStatus, 0, {0, 0, 0}});
    auto list = f.keys.lists().at(0);
    // Looked up in the written list, because a 0 written over a 0 could not be told from the
    // stored value.
    for (auto [k, v] : list) EXPECT_NE(k, key::kStatusAttention);
    EXPECT_EQ(f.keys.u32(key::kStatusChanges), 3u);
    // The length is that of the latest message, 3 now and 19 at first.
    EXPECT_EQ(f.keys.u32(key::kStatusLength), 3u);
}

TEST(PrinterRequests, ReclaimGivesHeldPacketsAndCarriersBack) {
    testsupport::TestHost::get();
    Fixture f;
    // Menu data gets no answer while its channel is missing; the manager holds the packet, and
    // this is the one that must come back first below.
    f.iio.iioProcessIncomingPacket(make({kPgpMenuData}));
    auto* carrier = make({kCgpChannelsReady});
    // make() builds a PGP request, so the class is changed to turn it into a carrier, a packet the
    // printer lends for the card's own messages.
    carrier->hdr.cls = kIioCgp;
    carrier->hdr.tag = 0xca;
    f.iio.iioProcessIncomingPacket(carrier);   // registers, then sends a registration in it
    ASSERT_EQ(f.transport.sent.size(), 1u);
    EXPECT_EQ(f.transport.sent[0].hdr.code, kCgpConfigPageRegistration);
    EXPECT_EQ(f.keys.u32(key::kBpState), kBpRegistered);
    auto* answer = make({kCgpConfigPageRegistration});
    answer->hdr.cls = kIioCgp;
    // A refusal ends the configuration pages at once, so the next packet sent is the menu
    // registration.
    answer->hdr.status = 1;   // no more configuration pages
    f.iio.iioProcessIncomingPacket(answer);
    ASSERT_EQ(f.transport.sent.size(), 2u);
    EXPECT_EQ(f.transport.sent[1].hdr.code, kCgpMenuRegistration);
    auto* menu = make({kCgpMenuRegistration});
    menu->hdr.cls = kIioCgp;
    f.iio.iioProcessIncomingPacket(menu);   // accepted: kept, nothing sent
    EXPECT_EQ(f.keys.u32(key::kMenuType), 5u);
    // Three carriers came in and two left with registrations, so one remains.
    EXPECT_EQ(f.iio.carriersHeld(), 1u);
    // From here the list holds what the reclaim request alone sends.
    f.transport.sent.clear();
    f.send({kPgpReclaimPackets, 0xff});
    // The held request goes back first, with status 3, then the unused carrier, and the answer to
    // the reclaim last, so that when the printer sees it everything else has been returned.
    ASSERT_EQ(f.transport.sent.size(), 3u);
    EXPECT_EQ(f.transport.sent[0].hdr.code, kPgpMenuData);
    EXPECT_EQ(f.transport.sent[0].hdr.status, 3);
    EXPECT_EQ(f.transport.sent[1].hdr.code, kCgpCarrierReturn);
    EXPECT_EQ(f.transport.sent[2].hdr.code, kPgpReclaimPackets);
    EXPECT_EQ(f.iio.carriersHeld(), 0u);
    EXPECT_EQ(f.iio.pgpHeld(), 0u);
}

}  // namespace
}  // namespace printerlink
