// The agent's gates, routing, configuration keys and MIB-II system and snmp groups, driven
// through the engine's entry with messages as they arrive from the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/attr/attr.h"
#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "netif/netif.h"
#include "snmp/snmp.h"
#include "stack/sockets/socket_api.h"
#include "stack/sockets/sockets.h"
#include "platform/os/os.h"
#include "tests/support/test_host.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/ipconfig_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/snmp_keys.h"

// Drives the agent in-process: requests are encoded to wire bytes, given to snmpdPktProcess or
// queued for the workers through snmpRlmtSubmit, and the answers are caught in the engine's
// io_write hook. The keys behind the served objects are created once per process, and the Agent
// fixture resets the ones that decide access before each test. Leaf builds on it to call the
// integer and string leaf routines directly, phase by phase, where the caller has to supply the
// binding and commit or abort the session. Counters, keys and worker tasks outlive a test, so the
// tests compare differences or restore what they changed.
extern "C" int brantle_dataobjattrlibinit(void);
extern "C" void snmpIoEndSession(void);
extern "C" int snmpRlmtInit(void);
extern "C" void snmpRlmtSubmit(const uint8_t* msg, int length, const void* src, const void* local,
                               int transport);
extern "C" const char* snmpVersionsText(uint32_t enabled, uint32_t access, uint32_t level);

namespace {

using Bytes = std::vector<uint8_t>;
using Arcs = std::vector<OIDC_T>;

char hostName[33];
char cardName[33] = "CARD", rom[9] = "R1", cardType[17] = "TYPE", fwRev[9] = "F2",
     buildDate[12] = "2026-12-01";
uint32_t cardId = 7, productCode = 42, authEvent;

// Holds just the latest answer and has no lock, so it suits tests that process one message at a
// time on their own thread. Tests with workers or several threads install another io_write hook.
Bytes g_sent;
// Stands in for the socket write. It copies the bytes before returning, ends the session as the
// other write hooks here do, and returns the full length to report a complete write.
int captureWrite(int, const uint8_t* msg, int length, const void*) {
    g_sent.assign(msg, msg + length);
    snmpIoEndSession();
    return length;
}

// The static initialiser runs the lambda on the first call only, so later fixtures find the keys
// and the MIB tree already in place. The order matters: dmInit comes before the first key is
// created, and the tree is built last, once the keys its objects read exist.
void bootOnce() {
    static bool done = [] {
        testsupport::TestHost::get();
        dmInit(0, 1);
        // Static because its address is handed to the key, which stays in use after this lambda
        // has returned.
        static uint32_t masks[ATTR_PRECEDENCE_MASKS] = {0x8000, 0x100, 0x18, 0x20000, 0x20};
        dmCreateUint32(cKeyTcpPrecedenceMasks, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, masks,
                       ATTR_PRECEDENCE_MASKS);
        brantle_tmInit();
        brantle_dataobjattrlibinit();
        brantleAclInit();   // an access list that cannot be read admits nobody
        snmpDmInit();
        // The size is that of hostName, 33 bytes: 32 characters and the terminator.
        // SetErrorsPerVersion relies on this when it expects a 33-character name to be refused for
        // its length.
        dmCreateString(pellKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "card",
                       sizeof hostName, hostName, 1);
        dmCreateString(cKeyBrCardName, dmGetDefault, dmSetDefault, nullptr, cardName, 33, cardName, 1);
        dmCreateString(cKeyBrBiosRev, dmGetDefault, dmSetDefault, nullptr, rom, 9, rom, 1);
        dmCreateString(cKeyBrCardType, dmGetDefault, dmSetDefault, nullptr, cardType, 17, cardType, 1);
        // The 7 reappears as "ZJ07" in the expected sysDescr, and the 42 of the printer class key
        // below as the last arc of sysObjectID. Changing either breaks SystemGroupReadsItsKeys.
        dmCreateUint32(cKeyBrCardId, dmGetDefault, dmSetDefault, nullptr, 7, &cardId, 1);
        dmCreateString(cKeyBrFwRev, dmGetDefault, dmSetDefault, nullptr, fwRev, 9, fwRev, 1);
        dmCreateString(cKeyBuildInfoDate, dmGetDefault, dmSetDefault, nullptr, buildDate, 12, buildDate, 1);
        dmCreateUint32(printerlink::key::kPrinterClass, dmGetDefault, dmSetDefault, nullptr, 42, &productCode, 1);
        snmpMibTreeInit();
        return true;
    }();
    (void)done;
}

// Takes the host address and port in host byte order and stores them in network order, as a socket
// address requires.
vx::sockaddr_in address(uint32_t hostOrder, uint16_t port) {
    vx::sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = vx::AF_INET;
    a.sin_port = vx::htons(port);
    a.sin_addr.s_addr = vx::htonl(hostOrder);
    return a;
}

const vx::sockaddr_in kRemote = address(0x0A000005, 4000);
const vx::sockaddr_in kLoopback = address(0x7F000001, 4000);
// The local address tells the agent which of its ports a message came in on. Port 161 is the one
// that serves requests; NotificationPortServesNoRequests passes a different one.
const vx::sockaddr_in kAgent = address(0, 161);

// One value for a binding. The tag decides whether number or text counts; a default-constructed
// Value is empty, which is what the read requests carry.
struct Value {
    uint8_t tag = VT_EMPTY;
    int32_t number = 0;
    std::string text;
};

// Encodes one request. The version is the number used on the wire, 0 for SNMPv1 and 1 for SNMPv2c.
// The packet borrows the community and text bytes from the arguments instead of copying them, so
// they must stay alive until SNMP_Encode_Packet has run, and the packet must not be released as if
// it owned them.
Bytes message(int version, const std::string& community, uint8_t pdu,
              const std::vector<std::pair<Arcs, Value>>& bindings, int32_t requestId = 77) {
    SNMP_PKT_S pkt{};
    pkt.snmp_version = version;
    pkt.community.start = reinterpret_cast<uint8_t*>(const_cast<char*>(community.data()));
    pkt.community.len = static_cast<uint32_t>(community.size());
    pkt.pdu_type = pdu;
    pkt.request_id = requestId;
    std::vector<VB_S> vbs(bindings.size());
    for (size_t i = 0; i < bindings.size(); ++i) {
        const auto& [name, v] = bindings[i];
        build_object_id(&vbs[i].vb_obj_id, static_cast<int>(name.size()), name.data());
        vbs[i].vb_data_flags_n = v.tag;
        vbs[i].value_u.v_number = v.number;
        vbs[i].v_string.start = reinterpret_cast<uint8_t*>(const_cast<char*>(v.text.data()));
        vbs[i].v_string.len = static_cast<uint32_t>(v.text.size());
    }
    pkt.pdu_vbl.vbl_count = static_cast<int>(vbs.size());
    pkt.pdu_vbl.vblist = vbs.data();
    Bytes out(SNMP_MAX_PACKET_SIZE);
    int n = SNMP_Encode_Packet(&pkt, out.data(), static_cast<int>(out.size()));
    // A failed encoding returns no positive length and so yields an empty message rather than a
    // full buffer of zeros.
    out.resize(n > 0 ? n : 0);
    return out;
}

const Arcs kSysDescr{1, 3, 6, 1, 2, 1, 1, 1, 0};
const Arcs kSysObjectID{1, 3, 6, 1, 2, 1, 1, 2, 0};
const Arcs kSysContact{1, 3, 6, 1, 2, 1, 1, 4, 0};
const Arcs kSysName{1, 3, 6, 1, 2, 1, 1, 5, 0};
const Arcs kSysLocation{1, 3, 6, 1, 2, 1, 1, 6, 0};
const Arcs kBadCommunityNames{1, 3, 6, 1, 2, 1, 11, 4, 0};

Value text(const std::string& t) { return Value{VT_STRING, 0, t}; }
Value integer(int32_t n) { return Value{VT_NUMBER, n, {}}; }

class Agent : public ::testing::Test {
protected:
    // Puts back the settings that decide who gets an answer: access mode 4, default read community
    // on, no configured communities. Boot has to come first, since the keys must exist before they
    // can be set. The hooks are the agent's own functions apart from io_write, so a request takes
    // the real decode, processing and commit path.
    void SetUp() override {
        bootOnce();
        SNMP_HOOKS_S hooks{};
        hooks.decode = SNMP_Decode_Packet_WER;
        hooks.process_one = process_packet_one;
        hooks.post_set = snmpHookPostSet;
        hooks.io_write = captureWrite;
        hooks.release_private = snmpZjReleasePrivateMemory;
        snmpEngineSetHooks(&hooks);
        set(cKeySnmpAccess, 4);
        set(cKeySnmpDefaultReadCmnty, 1);
        dmSetString(cKeySnmpGetCommunity, "", 0);
        dmSetString(cKeySnmpSetCommunity, "", 0);
        dmSetString(cKeySnmpSysContact, "", 0);
        dmSetString(pellKeyTcpConfigSysName, "card", 0);
        set(cKeyAuthTrapEvent, 0);
    }
    // Takes the hooks out so that no later code reaches this fixture's writer. The decoded answers
    // live on until the destructor, because the test body still holds plain pointers to them.
    void TearDown() override { snmpEngineSetHooks(nullptr); }
    // A failing ASSERT here leaves this helper only, not the test that called it; the failure is
    // still recorded, with the key in hexadecimal.
    static void set(uint32_t key, uint32_t v) { ASSERT_GE(dmSetUint32(key, v, 0), 0) << std::hex << key; }

    // Sends one message; the decoded answer, or null when the agent stayed silent.
    SNMP_PKT_S* send(const Bytes& msg, const vx::sockaddr_in& from = kRemote,
                     const vx::sockaddr_in& local = kAgent) {
        // Cleared first, since an answer left from the previous message would otherwise look like
        // a reply to one the agent dropped. The check after the call works because the answer is
        // written before snmpdPktProcess returns.
        g_sent.clear();
        snmpdPktProcess(static_cast<int>(msg.size()), msg.data(), &from, &local, SNMP_TRANSPORT_UDP);
        if (g_sent.empty()) return nullptr;
        replies_.push_back(SNMP_Decode_Plain(g_sent.data(), static_cast<int>(g_sent.size())));
        return replies_.back();
    }
    // Frees the packets that send() handed out. Tests must not free them, and the pointers stay
    // valid for the whole test body.
    ~Agent() override {
        for (auto* p : replies_) SNMP_Free_Packet(p);
    }
    // The buffer starts zeroed, so a read that stores nothing gives the empty string.
    std::string readText(uint32_t key) {
        char buf[300] = {};
        dmGetString(key, buf, sizeof buf, 0);
        return buf;
    }
    // Builds the string from the length, not up to a terminator, so binary values with zero bytes
    // survive. The binding must hold a string value.
    std::string stringOf(SNMP_PKT_S* r, int i) {
        const EBUFFER_T& s = r->pdu_vbl.vblist[i].v_string;
        return std::string(reinterpret_cast<char*>(s.start), s.len);
    }
    std::vector<SNMP_PKT_S*> replies_;
};

// One row: the settings to apply, the request to send, and the expected outcome. badNames and
// badUses are the expected increases of the two counters, not totals.
struct GateCase {
    const char* name;
    uint32_t access, defaultRead;
    const char* getCommunity;
    const char* setCommunity;
    int version;
    std::string community;
    uint8_t pdu;
    bool loopback;
    bool answered;
    int badNames, badUses;
};

TEST_F(Agent, GatesAnswerOrDropAndCount) {
    // One byte more than the 255 that the community key accepts. The matching row expects the
    // message to be dropped without either counter moving.
    const std::string longCommunity(256, 'a');
    // The loopback host has the card's rights only inside the card's own namespace.
    const bool trusted = stackInOwnNetworkNamespace();
    // Silence comes in two kinds. A refusal by mode, such as access 3 for v1/v2c or 5 for a set,
    // counts nothing; a refusal by community counts once. For example, with default read off the
    // default community counts nothing while no community is configured, but becomes a bad name
    // once "pub" is. A known community that may not write counts as a bad use, an unknown one as a
    // bad name.
    const GateCase cases[] = {
        {"default read community", 4, 1, "", "", 1, "mordex", GET_REQUEST_PDU, false, true, 0, 0},
        {"built-in read community", 4, 1, "", "", 1, "brisklow", GET_REQUEST_PDU, false, true, 0, 0},
        {"unknown community", 4, 1, "", "", 1, "nope", GET_REQUEST_PDU, false, false, 1, 0},
        {"default read off, none configured", 4, 0, "", "", 1, "mordex", GET_REQUEST_PDU, false, false, 0, 0},
        {"default read off, get configured", 4, 0, "pub", "", 1, "mordex", GET_REQUEST_PDU, false, false, 1, 0},
        {"configured get community", 4, 0, "pub", "", 0, "pub", GET_NEXT_REQUEST_PDU, false, true, 0, 0},
        {"set community reads", 4, 0, "pub", "priv", 1, "priv", GET_REQUEST_PDU, false, true, 0, 0},
        {"empty community while one is unset", 4, 1, "pub", "", 1, "", GET_REQUEST_PDU, false, true, 0, 0},
        {"256-byte community", 4, 1, "", "", 1, longCommunity, GET_REQUEST_PDU, false, false, 0, 0},
        {"loopback any community", 4, 1, "pub", "", 1, "whatever", GET_REQUEST_PDU, true, trusted, !trusted, 0},
        {"loopback without any read right", 4, 0, "", "", 1, "whatever", GET_REQUEST_PDU, true, false, 0, 0},
        {"v1/v2c refused", 3, 1, "", "", 1, "mordex", GET_REQUEST_PDU, false, false, 0, 0},
        {"set without set community", 4, 1, "pub", "", 1, "pub", SET_REQUEST_PDU, false, false, 0, 1},
        {"set with unknown community", 4, 1, "", "priv", 1, "x", SET_REQUEST_PDU, false, false, 1, 0},
        {"set with get community", 4, 1, "pub", "priv", 1, "pub", SET_REQUEST_PDU, false, false, 0, 1},
        {"set in read-only mode", 5, 1, "", "priv", 1, "priv", SET_REQUEST_PDU, false, false, 0, 0},
        {"set with set community", 4, 1, "", "priv", 1, "priv", SET_REQUEST_PDU, false, true, 0, 0},
        {"set from loopback", 4, 1, "", "", 1, "x", SET_REQUEST_PDU, true, trusted, !trusted, 0},
    };
    // Each row writes all the settings it depends on, because the keys keep the values of the row
    // before.
    for (const auto& c : cases) {
        set(cKeySnmpAccess, c.access);
        set(cKeySnmpDefaultReadCmnty, c.defaultRead);
        dmSetString(cKeySnmpGetCommunity, c.getCommunity, 0);
        dmSetString(cKeySnmpSetCommunity, c.setCommunity, 0);
        set(cKeyAuthTrapEvent, 0);
        // The counters run on across rows and tests, so only the difference is compared. Unsigned
        // subtraction keeps that difference right even if a counter wraps.
        uint32_t names = snmp_stats.snmpInBadCommunityNames, uses = snmp_stats.snmpInBadCommunityUses;
        Value v = c.pdu == SET_REQUEST_PDU ? text("here") : Value{};
        SNMP_PKT_S* r = send(message(c.version, c.community, c.pdu, {{kSysContact, v}}),
                             c.loopback ? kLoopback : kRemote);
        EXPECT_EQ(r != nullptr, c.answered) << c.name;
        if (r) {
            EXPECT_EQ(r->error_status, 0) << c.name;
        }
        EXPECT_EQ(snmp_stats.snmpInBadCommunityNames - names, uint32_t(c.badNames)) << c.name;
        EXPECT_EQ(snmp_stats.snmpInBadCommunityUses - uses, uint32_t(c.badUses)) << c.name;
        // The event key was set to zero for this row, so it is compared as an absolute value: one
        // event for each bad name or bad use, and none for silent refusals.
        EXPECT_EQ(dmGetUint32D(cKeyAuthTrapEvent, 9, 0), uint32_t(c.badNames + c.badUses)) << c.name;
    }
}

// The notification-client socket takes answers to the agent's notifications and nothing else,
// whatever the community or the sender.
TEST_F(Agent, NotificationPortServesNoRequests) {
    // Only the local port differs from the ordinary requests, so it alone must cause the refusal.
    // The set rows use a valid set community and the loopback sender, which could otherwise be
    // entitled to write.
    const vx::sockaddr_in notificationPort = address(0, 30000);
    dmSetString(cKeySnmpSetCommunity, "priv", 0);
    struct {
        const char* name;
        std::string community;
        uint8_t pdu;
        const vx::sockaddr_in& from;
    } cases[] = {
        {"get", "mordex", GET_REQUEST_PDU, kRemote},
        {"bulk", "mordex", GET_BULK_REQUEST_PDU, kRemote},
        {"set", "priv", SET_REQUEST_PDU, kRemote},
        {"set from the loopback", "x", SET_REQUEST_PDU, kLoopback},
    };
    for (const auto& c : cases) {
        Value v = c.pdu == SET_REQUEST_PDU ? text("via the notification port") : Value{};
        Bytes m = message(1, c.community, c.pdu, {{kSysContact, v}});
        EXPECT_EQ(send(m, c.from, notificationPort), nullptr) << c.name;
        // Silence alone would not prove that the set was ignored, so the key is read back as well.
        EXPECT_EQ(readText(cKeySnmpSysContact), "") << c.name;
    }
    // The control: the same read is answered on the agent's port, so the silence above is not
    // caused by the community or the object.
    EXPECT_NE(send(message(1, "mordex", GET_REQUEST_PDU, {{kSysContact, {}}})), nullptr);
}

// The edits rely on the BER layout of a short message: sequence tag and length at 0 and 1, integer
// tag and length at 2 and 3, version at 4. The community follows with its tag at 5, its length at
// 6 and six bytes at 7 to 12, which puts the PDU tag at 13. A community of another length moves
// that last offset.
TEST_F(Agent, VersionGateCountsBadVersionsAndParseErrors) {
    Bytes m = message(1, "mordex", GET_REQUEST_PDU, {{kSysName, {}}});
    uint32_t versions = snmp_stats.snmpInBadVersions, parse = snmp_stats.snmpInASNParseErrs;
    Bytes v5 = m;
    v5[4] = 5;
    EXPECT_EQ(send(v5), nullptr);
    EXPECT_EQ(snmp_stats.snmpInBadVersions - versions, 1u);
    Bytes negative = m;
    // A single 0xFF content byte is -1 in BER. A negative version counts as a parse error, whereas
    // the well-formed but unknown version 5 counts as a bad version.
    negative[4] = 0xFF;
    EXPECT_EQ(send(negative), nullptr);
    // The outer length still promises the three bytes that were cut off, so decoding has to fail.
    Bytes truncated(m.begin(), m.end() - 3);
    EXPECT_EQ(send(truncated), nullptr);
    Bytes trapInV2 = m;
    trapInV2[13] = TRAP_PDU;  // after the header, version and the 6-byte community
    EXPECT_EQ(send(trapInV2), nullptr);
    // Three parse errors: the negative version, the truncated message and the trap tag in a v2c
    // message. The version counter must still stand at one, showing that no message is counted
    // twice.
    EXPECT_EQ(snmp_stats.snmpInASNParseErrs - parse, 3u);
    EXPECT_EQ(snmp_stats.snmpInBadVersions - versions, 1u);
}

TEST_F(Agent, SystemGroupReadsItsKeys) {
    SNMP_PKT_S* r = send(message(1, "mordex", GET_REQUEST_PDU,
                                 {{kSysDescr, {}}, {kSysObjectID, {}}, {kSysName, {}}}));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error_status, 0);
    EXPECT_EQ(stringOf(r, 0), "CARD,ROM R1,TYPE,ZJ07,EEPROM F2,CIDATE 2026-12-01");
    ASSERT_EQ(r->pdu_vbl.vblist[1].vb_data_flags_n, VT_OBJECT);
    const OBJ_ID* id = r->pdu_vbl.vblist[1].v_object;
    // The identifier is the vendor's enterprise prefix plus four arcs, and the last of them is the
    // product code 42 from the printer class key.
    ASSERT_EQ(id->num_components, vendorEnterpriseArcLength + 4);
    EXPECT_EQ(id->component[id->num_components - 1], 42u);
    EXPECT_EQ(stringOf(r, 2), "card");
}

// A set request is all or nothing. Host names are staged and land at commit, while other strings
// are written directly and have to be undone when a later binding fails.
TEST_F(Agent, SetsApplyAtCommitOrNotAtAll) {
    dmSetString(cKeySnmpSetCommunity, "priv", 0);
    SNMP_PKT_S* ok = send(message(1, "priv", SET_REQUEST_PDU,
                                  {{kSysName, text("printer7")}, {kSysLocation, text("Lab 3")}}));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->error_status, 0);
    EXPECT_EQ(readText(pellKeyTcpConfigSysName), "printer7");
    EXPECT_EQ(readText(cKeySnmpSysLocation), "Lab 3");

    // A later binding that fails leaves the staged host name and the direct write undone.
    SNMP_PKT_S* bad = send(message(1, "priv", SET_REQUEST_PDU,
                                   {{kSysName, text("other")}, {kSysContact, text("me")},
                                    {kSysLocation, text("<b>")}}));
    ASSERT_NE(bad, nullptr);
    // The third binding is refused because of its angle bracket;
    // CommunityKeysNeverShowTheCommunity checks the same rule on the key itself. The error index
    // counts from 1, so 3 names that binding.
    EXPECT_EQ(bad->error_status, WRONG_VALUE);
    EXPECT_EQ(bad->error_index, 3);
    EXPECT_EQ(readText(pellKeyTcpConfigSysName), "printer7");
    EXPECT_EQ(readText(cKeySnmpSysContact), "");

    // The session of the failed request is gone: the next one can stage again.
    SNMP_PKT_S* again = send(message(1, "priv", SET_REQUEST_PDU, {{kSysName, text("again")}}));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->error_status, 0);
    EXPECT_EQ(readText(pellKeyTcpConfigSysName), "again");
}

// SNMPv1 has fewer error codes, so one cause is reported differently per version: wrong type and
// wrong length become BAD_VALUE, while read-only and wrong instance become NO_SUCH_NAME. The
// wrong-instance rows use instance 1 of sysContact, a scalar that exists only as instance 0.
TEST_F(Agent, SetErrorsPerVersion) {
    dmSetString(cKeySnmpSetCommunity, "priv", 0);
    struct {
        const char* name;
        int version;
        Arcs oid;
        Value value;
        int status;
    } cases[] = {
        {"v2c wrong type", 1, kSysName, integer(3), WRONG_TYPE},
        {"v1 wrong type", 0, kSysName, integer(3), BAD_VALUE},
        {"v2c host name too long", 1, kSysName, text(std::string(33, 'n')), WRONG_LENGTH},
        {"v1 host name too long", 0, kSysName, text(std::string(33, 'n')), BAD_VALUE},
        {"v2c read-only", 1, kSysDescr, text("x"), NOT_WRITABLE},
        {"v1 read-only", 0, kSysDescr, text("x"), NO_SUCH_NAME},
        {"v2c wrong instance", 1, Arcs{1, 3, 6, 1, 2, 1, 1, 4, 1}, text("x"), NO_CREATION},
        {"v1 wrong instance", 0, Arcs{1, 3, 6, 1, 2, 1, 1, 4, 1}, text("x"), NO_SUCH_NAME},
    };
    for (const auto& c : cases) {
        SNMP_PKT_S* r = send(message(c.version, "priv", SET_REQUEST_PDU, {{c.oid, c.value}}));
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(r->error_status, c.status) << c.name;
        EXPECT_EQ(r->error_index, 1) << c.name;
    }
    EXPECT_EQ(readText(pellKeyTcpConfigSysName), "card");
}

// Reading a community key tells only whether it is set: empty before, "SET" after. A tab inside a
// community is refused, and 255 characters is a length it still accepts.
TEST_F(Agent, CommunityKeysNeverShowTheCommunity) {
    char buf[300];
    dmGetString(cKeySnmpSetCommunity, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "");
    dmSetString(cKeySnmpSetCommunity, "priv", 0);
    dmGetString(cKeySnmpSetCommunity, buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "SET");
    EXPECT_LT(dmSetString(cKeySnmpSetCommunity, "tab\there", 0), 0);
    EXPECT_GE(dmSetString(cKeySnmpSetCommunity, std::string(255, 'p').c_str(), 0), 0);
    EXPECT_LT(dmSetString(cKeySnmpSysLocation, "a<b", 0), 0);
    // errno belongs to the refused sysLocation write just above, so no other call may come between
    // the two.
    EXPECT_EQ(errno, S_dm_BAD_VALUE);
}

// The order is the point: 1 is accepted as long as 2 has not been stored, and refused afterwards.
// The fixture does not reset this key, so it stays at 2 for the rest of the process.
TEST_F(Agent, CommunitySourceCannotReturnToOne) {
    EXPECT_GE(dmSetUint32(cKeySnmpGetCommunitySource, 1, 0), 0);
    EXPECT_GE(dmSetUint32(cKeySnmpGetCommunitySource, 2, 0), 0);
    EXPECT_LT(dmSetUint32(cKeySnmpGetCommunitySource, 1, 0), 0);
}

// With the agent enabled, access 3 lists version 3 alone, 4 and 5 list "1;2", and 1 lists all
// three. The level matters only where version 3 is listed: 1 gives na/np, 2 a/np and 3 a/p. So
// access 3 with level 0 leaves nothing and reads DISABLED, while access 4 with level 0 still reads
// "1;2".
TEST_F(Agent, VersionsText) {
    struct {
        uint32_t enabled, access, level;
        const char* text;
    } cases[] = {
        {0, 1, 1, "DISABLED"}, {1, 3, 1, "3-na/np"}, {1, 3, 3, "3-a/p"}, {1, 3, 0, "DISABLED"},
        {1, 4, 0, "1;2"},      {1, 5, 2, "1;2"},     {1, 1, 2, "1;2;3-a/np"}, {1, 2, 9, "DISABLED"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(snmpVersionsText(c.enabled, c.access, c.level), c.text)
            << c.enabled << " " << c.access << " " << c.level;
}

TEST_F(Agent, SnmpGroupCountsWhatTheGatesSaw) {
    send(message(1, "wrong", GET_REQUEST_PDU, {{kSysName, {}}}));
    SNMP_PKT_S* r = send(message(1, "mordex", GET_REQUEST_PDU, {{kBadCommunityNames, {}}}));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->pdu_vbl.vblist[0].vb_data_flags_n, VT_COUNTER);
    // The dropped request raised the counter and the accepted one must not, so the value in the
    // answer still equals the live counter after the reply.
    EXPECT_EQ(r->pdu_vbl.vblist[0].value_u.v_counter, snmp_stats.snmpInBadCommunityNames);
    EXPECT_GT(snmp_stats.snmpInBadCommunityNames, 0u);
}

// Starts from the group's own identifier, which is no instance, so the first get-next must land on
// leaf 1. Each answer's name is the next starting point.
TEST_F(Agent, WalkOfTheSystemGroupEndsInTheNextGroup) {
    Arcs cur{1, 3, 6, 1, 2, 1, 1};
    std::vector<OIDC_T> leaves;
    // Seven leaves and one step out of the group need eight rounds; the bound of 20 keeps a walk
    // that does not advance from running forever.
    for (int i = 0; i < 20; ++i) {
        SNMP_PKT_S* r = send(message(1, "mordex", GET_NEXT_REQUEST_PDU, {{cur, {}}}));
        ASSERT_NE(r, nullptr);
        const OBJ_ID& n = r->pdu_vbl.vblist[0].vb_obj_id;
        cur.assign(n.component, n.component + n.num_components);
        // The size check comes first because arcs 6 and 7 are read afterwards. Arc 6 is the group
        // number, so anything but 1 means the walk has moved on.
        if (cur.size() < 8 || cur[6] != 1) break;
        leaves.push_back(cur[7]);
    }
    EXPECT_EQ(leaves, (std::vector<OIDC_T>{1, 2, 3, 4, 5, 6, 7}));
}

std::mutex g_answeredLock;
std::vector<int> g_answered;  // answers seen per request identifier

// The four workers of the agent, started once for every test that hands requests to them.
void startWorkers() {
    // A static local keeps the workers from being started a second time by the next test. The
    // stored result is checked on each call, so a failed start is reported in every test that
    // needs them.
    static const int started = snmpRlmtInit();
    ASSERT_EQ(started, 0);
}

int answeredCount(int id) {
    std::lock_guard<std::mutex> hold(g_answeredLock);
    return g_answered[id];
}

// Runs on the worker tasks, hence the lock. An answer is matched to its request by the request
// identifier; an identifier outside the vector is ignored rather than used as an index. The
// session is ended even when the answer does not decode.
int countAnswer(int, const uint8_t* msg, int length, const void*) {
    if (SNMP_PKT_S* r = SNMP_Decode_Plain(msg, length)) {
        std::lock_guard<std::mutex> hold(g_answeredLock);
        if (r->request_id >= 0 && r->request_id < static_cast<int32_t>(g_answered.size()))
            ++g_answered[r->request_id];
        SNMP_Free_Packet(r);
    }
    snmpIoEndSession();
    return length;
}

// The agent's own engine hooks, but answers are counted instead of sent.
void installCountingHooks() {
    SNMP_HOOKS_S hooks{};
    hooks.decode = SNMP_Decode_Packet_WER;
    hooks.process_one = process_packet_one;
    hooks.post_set = snmpHookPostSet;
    hooks.io_write = countAnswer;
    hooks.release_private = snmpZjReleasePrivateMemory;
    snmpEngineSetHooks(&hooks);
}

// The hand-off between the main task and the workers, in bursts with pauses long enough for
// every worker to fall asleep: each request is taken by exactly one worker and answered once.
TEST_F(Agent, WorkersAnswerEveryRequestHandedToThemOnce) {
    constexpr int kRequests = 2000, kBurst = 250;
    // Sized before the counting hook is installed, so the hook already finds a slot for each
    // identifier it may see.
    g_answered.assign(kRequests, 0);
    installCountingHooks();
    startWorkers();
    for (int i = 0; i < kRequests; ++i) {
        Bytes m = message(1, "mordex", GET_REQUEST_PDU, {{kSysDescr, {}}}, i);
        snmpRlmtSubmit(m.data(), static_cast<int>(m.size()), &kRemote, &kAgent, SNMP_TRANSPORT_UDP);
        // With bursts of 250 the pause comes after requests 249, 499 and so on, eight times in
        // 2000.
        if (i % kBurst == kBurst - 1) taskDelay(2);
    }
    auto answered = [] {
        std::lock_guard<std::mutex> hold(g_answeredLock);
        int n = 0;
        for (int c : g_answered) n += c;
        return n;
    };
    // Waits at most 500 ticks and stops early once the total is reached. The total could hide one
    // lost and one doubled answer, which is why each identifier is then checked for exactly one.
    for (int i = 0; i < 500 && answered() < kRequests; ++i) taskDelay(1);
    std::lock_guard<std::mutex> hold(g_answeredLock);
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(g_answered[i], 1) << "request " << i;
}

// The communities and the gate settings change while requests are decoded and answered; the
// ThreadSanitizer build sees every access the two sides make.
TEST_F(Agent, SettingsChangeWhileRequestsRun) {
    constexpr int kChanges = 300, kRequesters = 3, kRequests = 200;
    // The write hook below is a lambda without captures, so that it can serve as a plain function
    // pointer; whatever it touches must therefore be static. The vector is emptied at the start
    // because it survives between runs.
    static std::mutex lock;
    static std::vector<SNMP_PKT_S*> answers;
    answers.clear();
    SNMP_HOOKS_S hooks{};
    hooks.decode = SNMP_Decode_Packet_WER;
    hooks.process_one = process_packet_one;
    hooks.post_set = snmpHookPostSet;
    hooks.io_write = [](int, const uint8_t* msg, int length, const void*) {
        SNMP_PKT_S* r = SNMP_Decode_Plain(msg, length);
        std::lock_guard<std::mutex> hold(lock);
        answers.push_back(r);
        snmpIoEndSession();
        return length;
    };
    hooks.release_private = snmpZjReleasePrivateMemory;
    snmpEngineSetHooks(&hooks);
    const Arcs kAuthenTraps{1, 3, 6, 1, 2, 1, 11, 30, 0};
    // The remainders by 2 and 3 make the settings change in shifting combinations. Round 0 sets
    // "other", "priv", access 1 and default read off; round 1 sets "pub", no set community, access
    // 4 and default read on. Access 3 is never used, so v2c itself is not refused.
    std::thread changer([&] {
        for (int i = 0; i < kChanges; ++i) {
            dmSetString(cKeySnmpGetCommunity, i % 2 ? "pub" : "other", 0);
            dmSetString(cKeySnmpSetCommunity, i % 3 ? "" : "priv", 0);
            dmSetUint32(cKeySnmpAccess, i % 2 ? 4 : 1, 0);
            dmSetUint32(cKeySnmpDefaultReadCmnty, i % 2, 0);
            dmSetUint32(cKeyAuthTrap, 1 + i % 2, 0);
        }
    });
    std::vector<std::thread> requesters;
    for (int t = 0; t < kRequesters; ++t) {
        // The loop variable t is captured by value because it changes while the threads run.
        // Thread 0 depends on the default read community and the others on "pub", so requests may
        // rightly be dropped as the settings change, and the number of answers is not checked.
        requesters.emplace_back([&, t] {
            for (int i = 0; i < kRequests; ++i) {
                Bytes m = message(1, t ? "pub" : "mordex", GET_REQUEST_PDU,
                                  {{kSysName, {}}, {kAuthenTraps, {}}}, i);
                snmpdPktProcess(static_cast<int>(m.size()), m.data(), &kRemote, &kAgent,
                                SNMP_TRANSPORT_UDP);
            }
        });
    }
    // All threads are joined before the answers are read, which is why the loop below needs no
    // lock.
    changer.join();
    for (auto& r : requesters) r.join();
    for (SNMP_PKT_S* r : answers) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->error_status, 0);
        ASSERT_EQ(r->pdu_vbl.vbl_count, 2);
        int32_t traps = r->pdu_vbl.vblist[1].value_u.v_number;
        // The changer writes 1 + i % 2, so 1 and 2 are the only values a reader may see.
        EXPECT_TRUE(traps == 1 || traps == 2) << traps;
        SNMP_Free_Packet(r);
    }
    answers.clear();
    // The fixture does not reset this key, so the test puts it back to 1 itself.
    dmSetUint32(cKeyAuthTrap, 1, 0);
}

// A method routine that waits (as one asking the printer does) holds back only its own
// request: the other workers answer requests for other objects meanwhile.
SEM_ID g_slowRelease;

void slowGet(OIDC_T, int, OIDC_T*, SNMP_PKT_S* pkt, VB_S* vb) {
    semTake(g_slowRelease, 500);  // bounded, should the test fail before it gives
    getproc_got_int32(pkt, vb, 1);
}

TEST_F(Agent, AWaitingMethodRoutineHoldsBackOnlyItsOwnRequest) {
    // Three slots, so that identifiers 1 and 2 can be used as indexes directly; slot 0 stays
    // unused.
    g_answered.assign(3, 0);
    // Created empty, so slowGet blocks until the test gives it.
    g_slowRelease = semBCreate(SEM_Q_FIFO, SEM_EMPTY);
    const Arcs kSlow{1, 3, 6, 1, 4, 1, 64999, 99, 1};
    MIBLEAF_S slow{VT_NUMBER, READ_ACCESS, null_test_async, slowGet, null_set_async, null_next_async, nullptr};
    ASSERT_EQ(snmpTreeAddLeaf(kSlow.data(), static_cast<int>(kSlow.size()), &slow), 0);
    installCountingHooks();
    startWorkers();
    Arcs slowInstance = kSlow;
    slowInstance.push_back(0);
    Bytes waits = message(1, "mordex", GET_REQUEST_PDU, {{slowInstance, {}}}, 1);
    Bytes quick = message(1, "mordex", GET_REQUEST_PDU, {{kSysDescr, {}}}, 2);
    // The waiting request goes in first, so it already occupies a worker or stands ahead in the
    // queue when the quick one arrives. Were the requests handled one after another, the quick one
    // would be stuck behind it.
    snmpRlmtSubmit(waits.data(), static_cast<int>(waits.size()), &kRemote, &kAgent, SNMP_TRANSPORT_UDP);
    snmpRlmtSubmit(quick.data(), static_cast<int>(quick.size()), &kRemote, &kAgent, SNMP_TRANSPORT_UDP);
    // The 300-tick limit is shorter than the 500 ticks after which slowGet gives up by itself, so
    // request 1 is still held when its count is checked below.
    for (int i = 0; i < 300 && answeredCount(2) == 0; ++i) taskDelay(1);
    EXPECT_EQ(answeredCount(2), 1);
    EXPECT_EQ(answeredCount(1), 0);  // still waiting
    semGive(g_slowRelease);
    for (int i = 0; i < 300 && answeredCount(1) == 0; ++i) taskDelay(1);
    EXPECT_EQ(answeredCount(1), 1);
    snmpEngineSetHooks(nullptr);  // no request runs once the hooks changed
    // The leaf leaves the tree before the semaphore is deleted, so no request can reach slowGet
    // and wait on a semaphore that is gone. The leaf structure is also a local of this test.
    snmpTreeRemoveLeaf(kSlow.data(), static_cast<int>(kSlow.size()));
    semDelete(g_slowRelease);
}

}  // namespace

namespace {

uint32_t deferred;

TEST_F(Agent, DeferredSetLandsAfterTheResponse) {
    constexpr uint32_t kKey = 0x080A00F0;  // a test key of the agent's component
    ASSERT_GE(dmCreateUint32(kKey, dmGetDefault, dmSetDefault, nullptr, 0, &deferred, 1), 0);
    ASSERT_EQ(snmpProcessLeafSetInBg(SNMP_PHASE_SET, SNMP_SET_TRANSACTION, kKey, nullptr, 2, 0, 9), 0);
    EXPECT_EQ(dmGetUint32D(kKey, 99, 0), 0u);  // not before the delay
    // Polls for up to 300 ticks instead of sleeping a fixed time. The call above returned 0 while
    // the key still held its old value, so that result means the write was accepted, not that it
    // was done.
    for (int i = 0; i < 60 && dmGetUint32D(kKey, 99, 0) != 9; ++i) taskDelay(5);
    EXPECT_EQ(dmGetUint32D(kKey, 99, 0), 9u);
}

// An address is refused in the TEST phase, before anything could be set. Reading the data is not
// an error but yields a string of length zero.
TEST_F(Agent, PeekAddressesAreNeverAccepted) {
    SNMP_PKT_S pkt{};
    pkt.snmp_version = SNMP_VERSION_2;
    VB_S vb{};
    vb.vb_data_flags_n = VT_NUMBER;
    vb.value_u.v_number = 0x1000;
    EXPECT_LT(snmpPeekLeaf(SNMP_PHASE_TEST, &pkt, &vb, SNMP_SPECIAL_PEEK_ADDRESS), 0);
    EXPECT_EQ(vb.vb_status, WRONG_VALUE);
    VB_S data{};
    EXPECT_EQ(snmpPeekLeaf(SNMP_PHASE_GET, &pkt, &data, SNMP_SPECIAL_PEEK_DATA), 0);
    EXPECT_EQ(data.v_string.len, 0u);
    VB_Clean(&data);
}

}  // namespace

namespace {

uint32_t atIndex = 1, atType = 2, atNetwork = 0x1234, atNode = 0x5678, atIfIndex = 3;
char atDescr[32] = "port", atZone[33] = "Lab";

TEST_F(Agent, AppleTalkPortRowFromItsKeys) {
    const Arcs entry{1, 3, 6, 1, 2, 1, 13, 3, 1, 1};
    // Appends the column and then the row index 1, which matches the value of the index key
    // created below.
    auto column = [&](OIDC_T c) {
        Arcs a = entry;
        a.push_back(c);
        a.push_back(1);
        return a;
    };
    // Without the AppleTalk keys there is no row.
    SNMP_PKT_S* none = send(message(1, "mordex", GET_REQUEST_PDU, {{column(1), {}}}));
    ASSERT_NE(none, nullptr);
    // A missing row reads as no such instance, while a column that is not served at all reads as
    // no such object, as the last check of this test shows. The keys created next remain for the
    // rest of the process, so this check has to come before them.
    EXPECT_EQ(none->pdu_vbl.vblist[0].vb_data_flags_n, VT_NOSUCHINS);

    dmCreateUint32(0x08020008, dmGetDefault, dmSetDefault, nullptr, 1, &atIndex, 1);
    dmCreateString(0x18020009, dmGetDefault, dmSetDefault, nullptr, atDescr, sizeof atDescr, atDescr, 1);
    dmCreateUint32(0x0802000A, dmGetDefault, dmSetDefault, nullptr, 2, &atType, 1);
    dmCreateUint32(0x08020005, dmGetDefault, dmSetDefault, nullptr, 0x1234, &atNetwork, 1);
    dmCreateUint32(0x08020004, dmGetDefault, dmSetDefault, nullptr, 0x5678, &atNode, 1);
    dmCreateString(0x18020003, dmGetDefault, dmSetDefault, nullptr, atZone, sizeof atZone, atZone, 1);
    dmCreateUint32(0x0802000B, dmGetDefault, dmSetDefault, nullptr, 3, &atIfIndex, 1);
    taskDelay(60);  // past the snapshot of the read above
    SNMP_PKT_S* r = send(message(1, "mordex", GET_REQUEST_PDU,
                                 {{column(6), {}}, {column(7), {}}, {column(10), {}}, {column(4), {}}}));
    ASSERT_NE(r, nullptr);
    // The address is the network number in two bytes, high byte first, followed by the low byte of
    // the node key: 0x1234 and 0x5678 give 12 34 78. The explicit length of 3 makes the comparison
    // bytewise.
    EXPECT_EQ(stringOf(r, 0), std::string("\x12\x34\x78", 3));
    EXPECT_EQ(r->pdu_vbl.vblist[1].value_u.v_number, 3);  // AppleTalk is not up here
    EXPECT_EQ(stringOf(r, 2), "Lab");
    EXPECT_EQ(r->pdu_vbl.vblist[3].vb_data_flags_n, VT_NOSUCHOBJ);  // a column it does not serve
}

}  // namespace

namespace {

uint32_t pairA, pairB, tcpState = 1;
char adminPassword[64] = "secretpw";

// A binding for a leaf routine called directly: leaf arc 'arc' of a private group, instance 0.
VB_S leafBinding(OIDC_T arc) {
    VB_S vb{};
    OIDC_T name[] = {1, 3, 6, 1, 4, 1, 64999, 9, arc, 0};
    build_object_id(&vb.vb_obj_id, 10, name);
    // Called directly, the routines get no tree lookup to fill this in. Nine matched arcs out of
    // ten leave the final 0 as the instance.
    vb.vb_match_count = 9;
    return vb;
}

// Calls the leaf routines without the engine, with pkt_ playing the request. A value set in
// transaction mode is only staged: a test must call snmpHookPostSet to store it, or
// snmpAbortTmSession to drop it.
class Leaf : public Agent {
protected:
    void SetUp() override {
        Agent::SetUp();
        static bool created = [] {
            dmCreateUint32(0x8801200A, dmGetDefault, dmSetDefault, nullptr, 0, &pairA, 1);
            dmCreateUint32(0x88012100, dmGetDefault, dmSetDefault, nullptr, 0, &pairB, 1);
            dmCreateUint32(cKeyBrTCPState, dmGetDefault, dmSetDefault, nullptr, 1, &tcpState, 1);
            dmCreateString(0x98011020, dmGetDefault, dmSetDefault, nullptr, adminPassword,
                           sizeof adminPassword, adminPassword, 1);
            return true;
        }();
        (void)created;
        pkt_.snmp_version = SNMP_VERSION_2;
        // The requester's address is part of the packet because a leaf routine may answer
        // according to who asks; here it is the remote host.
        std::memcpy(pkt_.src_address, &kRemote, sizeof kRemote);
    }
    void TearDown() override {
        // Drops whatever a test staged but did not commit, so that it cannot reach the next test's
        // session.
        snmpAbortTmSession();
        Agent::TearDown();
    }
    // Bit 0x01 of vb_flags tells that the routine delivered a value. Without it 0xFFFF is
    // returned, a number that none of the tests expects from a key.
    uint32_t getInt(uint32_t key) {
        VB_S vb = leafBinding(1);
        snmpProcessIntLeaf(SNMP_PHASE_GET, &pkt_, &vb, key, nullptr, nullptr, nullptr, SNMP_LEAF_INTEGER,
                           0, SNMP_SET_TRANSACTION, 0, 0);
        uint32_t v = (vb.vb_flags & 0x01) ? static_cast<uint32_t>(vb.value_u.v_number) : 0xFFFF;
        VB_Clean(&vb);
        return v;
    }
    // TEST then SET of one integer binding in transaction mode; the status it failed with.
    int setInt(uint32_t key, int32_t value) {
        VB_S vb = leafBinding(1);
        vb.vb_data_flags_n = VT_NUMBER;
        vb.value_u.v_number = value;
        for (int phase : {SNMP_PHASE_TEST, SNMP_PHASE_SET}) {
            snmpProcessIntLeaf(phase, &pkt_, &vb, key, nullptr, nullptr, nullptr, SNMP_LEAF_INTEGER, 0,
                               SNMP_SET_TRANSACTION, 0, 0);
            // A failed TEST must not be followed by SET. Zero at the end means both phases passed,
            // not that the key has changed yet.
            if (vb.vb_status) break;
        }
        int st = vb.vb_status;
        VB_Clean(&vb);
        return st;
    }
    // The leaf arc is a parameter because the same key can read differently through different
    // leaves, as with 28 and 29 of the password.
    std::string getText(uint32_t key, OIDC_T arc) {
        VB_S vb = leafBinding(arc);
        char buf[256];
        snmpProcessStrLeaf(SNMP_PHASE_GET, &pkt_, &vb, key, buf, nullptr, sizeof buf, nullptr, SNMP_LEAF_TEXT,
                           0, SNMP_SET_TRANSACTION, 0, 0);
        std::string out(reinterpret_cast<char*>(vb.v_string.start), vb.v_string.len);
        VB_Clean(&vb);
        return out;
    }
    SNMP_PKT_S pkt_{};
};

TEST_F(Leaf, TwoSwitchKeysReadAndWriteAsOneEnumeration) {
    // Two switches seen as one number through the first key: both on is 1, only the first on is 2,
    // only the second on is 3, both off is 0.
    struct {
        uint32_t a, b, value;
    } reads[] = {{1, 1, 1}, {1, 0, 2}, {0, 1, 3}, {0, 0, 0}};
    for (const auto& r : reads) {
        dmSetUint32(0x8801200A, r.a, 0);
        dmSetUint32(0x88012100, r.b, 0);
        EXPECT_EQ(getInt(0x8801200A), r.value) << r.a << r.b;
    }
    // Writing 2 must turn the first switch on and leave the second off. The loop above ended with
    // both at 0, so the 1 found after the commit comes from this write. A value outside the
    // enumeration, such as 7, already fails.
    EXPECT_EQ(setInt(0x8801200A, 2), 0);
    EXPECT_EQ(snmpHookPostSet(&pkt_), 0);
    EXPECT_EQ(dmGetUint32D(0x8801200A, 9, 0), 1u);
    EXPECT_EQ(dmGetUint32D(0x88012100, 9, 0), 0u);
    EXPECT_EQ(setInt(0x8801200A, 7), WRONG_VALUE);
}

TEST_F(Leaf, TcpStateTellsWhetherTheRequesterMayManage) {
    dmSetUint32(cKeyBrTCPState, 1, 0);
    EXPECT_EQ(getInt(cKeyBrTCPState), 1u);
    dmSetUint32(cKeyBrTCPState, 0, 0);
    VB_S vb = leafBinding(1);
    // Called directly instead of through getInt, because the binding's tag has to be seen: with
    // the key at 0 the instance is reported as missing, not as the value 0.
    snmpProcessIntLeaf(SNMP_PHASE_GET, &pkt_, &vb, cKeyBrTCPState, nullptr, nullptr, nullptr,
                       SNMP_LEAF_INTEGER, 0, SNMP_SET_TRANSACTION, 0, 0);
    EXPECT_EQ(vb.vb_data_flags_n, VT_NOSUCHINS);
    dmSetUint32(cKeyBrTCPState, 1, 0);
}

// One password key behind two leaves: arc 29 tells only that a password is set, arc 28 reads as
// empty. An unset community reads "NOT_SET" through its leaf.
TEST_F(Leaf, PasswordsNeverLeaveTheCard) {
    EXPECT_EQ(getText(0x98011020, 29), "SET");
    EXPECT_EQ(getText(0x98011020, 28), "");
    EXPECT_EQ(getText(cKeySnmpSetCommunity, 1), "NOT_SET");
    // The verify leaf only compares.
    for (const char* attempt : {"wrong", "secretpw"}) {
        VB_S vb = leafBinding(28);
        vb.vb_data_flags_n = VT_STRING;
        vb.v_string.start = reinterpret_cast<uint8_t*>(const_cast<char*>(attempt));
        vb.v_string.len = static_cast<uint32_t>(std::strlen(attempt));
        char buf[256], old[256];
        snmpProcessStrLeaf(SNMP_PHASE_TEST, &pkt_, &vb, 0x98011020, buf, old, 255, nullptr, SNMP_LEAF_TEXT,
                           0, SNMP_SET_TRANSACTION, 0, 0);
        EXPECT_EQ(vb.vb_status, std::strcmp(attempt, "wrong") == 0 ? WRONG_VALUE : 0) << attempt;
        // The string points at a literal that the binding does not own, so it is detached before
        // VB_Clean releases what the binding holds.
        vb.v_string = {};
        VB_Clean(&vb);
    }
    // Neither the wrong nor the matching attempt may alter the stored password.
    EXPECT_EQ(readText(0x98011020), "secretpw");
}

TEST_F(Leaf, DirectStructureAndUnicodeWritesAreUndone) {
    // Keys of this test alone: an 8-byte structure and a Unicode key of up to 16 bytes.
    constexpr uint32_t kStruct = 0x10FE0001, kUni = 0x28FE0002;
    static const bool created = [] {
        static uint8_t structure[8], unicode[16];
        dmCreateStruct(kStruct, dmGetDefault, dmSetDefault, nullptr, "12345678", 8, structure, 1);
        dmCreateUniCode(kUni, dmGetDefault, dmSetDefault, nullptr, "old", 3, 16, unicode, 1);
        return true;
    }();
    (void)created;
    // Runs the same sequence for both key types, with the structure's fixed 8 bytes and the
    // Unicode key's limit of 16.
    for (auto [key, type, max] : {std::tuple{kStruct, SNMP_LEAF_OCTETS, 8u}, {kUni, SNMP_LEAF_UNICODE, 16u}}) {
        uint8_t before[16] = {}, after[16] = {};
        int n = type == SNMP_LEAF_OCTETS ? dmGetStruct(key, before, max, 0) : dmGetUniCode(key, before, max, 0);
        ASSERT_GT(n, 0) << std::hex << key;
        VB_S vb = leafBinding(1);
        vb.vb_data_flags_n = VT_STRING;
        vb.v_string.start = reinterpret_cast<uint8_t*>(const_cast<char*>("abcdefgh"));
        vb.v_string.len = 8;
        char buf[32], old[32];
        // The same buf and old go into each phase, because UNDO needs the previous value that an
        // earlier phase saved. A fresh buffer per phase would lose it.
        for (int phase : {SNMP_PHASE_TEST, SNMP_PHASE_SET, SNMP_PHASE_UNDO}) {
            snmpProcessStrLeaf(phase, &pkt_, &vb, key, buf, old, max, nullptr, type, 0, SNMP_SET_DIRECT, 0, 0);
            EXPECT_EQ(vb.vb_status, 0) << std::hex << key << " phase " << phase;
        }
        int m = type == SNMP_LEAF_OCTETS ? dmGetStruct(key, after, max, 0) : dmGetUniCode(key, after, max, 0);
        // The length is compared as well as the bytes: the 8-character write is longer than the
        // Unicode key's original three characters, so restoring the text alone would not be
        // enough.
        EXPECT_EQ(m, n) << std::hex << key;
        EXPECT_EQ(std::memcmp(before, after, size_t(n)), 0) << std::hex << key;
        vb.v_string = {};
        VB_Clean(&vb);
    }
}

// Setting the switch stages a copy of the administrator password as the set community. Aborting
// must drop that copy, and only the second round, which commits, may store it. The internal key is
// read here because the public one would show just "SET".
TEST_F(Leaf, AdministratorPasswordBecomesTheSetCommunityOnlyAtCommit) {
    EXPECT_EQ(setInt(cKeyAdminPasswdAsSnmpSetCommStr, 1), 0);
    char community[256] = "";
    dmGetString(cKeySnmpInternalSetCommunity, community, sizeof community, 0);
    EXPECT_STREQ(community, "");  // staged, not written
    snmpAbortTmSession();
    dmGetString(cKeySnmpInternalSetCommunity, community, sizeof community, 0);
    EXPECT_STREQ(community, "");
    EXPECT_EQ(setInt(cKeyAdminPasswdAsSnmpSetCommStr, 1), 0);
    EXPECT_EQ(snmpHookPostSet(&pkt_), 0);
    dmGetString(cKeySnmpInternalSetCommunity, community, sizeof community, 0);
    EXPECT_STREQ(community, "secretpw");
}

}  // namespace
