// DHCPv4 messages: the parameter record of a decoded reply, the decoder, the option lists a
// client sends, message building and the client's wait sequences. Free of the platform, so
// that the decoder runs in the unit tests and the fuzz target as it runs on the card.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dhcp4 {

constexpr int kFixedHeader = 236;           // op .. file
constexpr int kOptionsAt = 240;             // after the magic cookie
constexpr int kSnameAt = 44, kSnameBytes = 64, kFileAt = 108, kFileBytes = 128;
constexpr int kMaxMessage = 576;
constexpr int kDeclineMinimum = 300;
constexpr uint32_t kInfinite = 0xffffffffu;
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};

enum MsgType : uint8_t {
    DISCOVER = 1, OFFER = 2, REQUEST = 3, DECLINE = 4, ACK = 5, NAK = 6, RELEASE = 7,
    INFORM = 8, RENEW_REQUEST = 10,   // the server's request to renew now
};
// The option numbers (tags) the client builds or reads by name; the decoder's and the
// builder's format tables list the others by number.
enum Tag : uint8_t {
    TAG_PAD = 0,
    TAG_SUBNET_MASK = 1,
    TAG_ROUTER = 3,
    TAG_DNS_SERVER = 6,
    TAG_LOG_SERVER = 7,
    TAG_HOST_NAME = 12,
    TAG_DOMAIN_NAME = 15,
    TAG_EXTENSIONS_PATH = 18,
    TAG_MAX_REASSEMBLY = 22,
    TAG_DEFAULT_TTL = 23,
    TAG_MTU_PLATEAU = 25,
    TAG_INTERFACE_MTU = 26,
    TAG_BROADCAST = 28,
    TAG_ROUTER_DISCOVERY = 31,
    TAG_ROUTER_SOLICITATION = 32,
    TAG_ARP_TIMEOUT = 35,
    TAG_TCP_TTL = 37,
    TAG_TCP_KEEPALIVE = 38,
    TAG_VENDOR = 43,
    TAG_NBNS_SERVER = 44,
    TAG_REQUESTED_ADDRESS = 50,
    TAG_LEASE_TIME = 51,
    TAG_OVERLOAD = 52,
    TAG_MESSAGE_TYPE = 53,
    TAG_SERVER_ID = 54,
    TAG_PARAMETER_LIST = 55,
    TAG_MESSAGE = 56,
    TAG_MAX_SIZE = 57,
    TAG_RENEWAL_TIME = 58,
    TAG_REBINDING_TIME = 59,
    TAG_VENDOR_CLASS = 60,
    TAG_CLIENT_ID = 61,
    TAG_SERVER_NAME = 66,
    TAG_BOOT_FILE = 67,
    TAG_SMTP_SERVER = 69,
    TAG_USER_CLASS = 77,
    TAG_CLIENT_FQDN = 81,
    TAG_SEARCH_LIST = 119,
    // The product's vendor keywords, on their own or inside TAG_VENDOR.
    TAG_CONFIG_FILE = 144,
    TAG_IDLE_TIMEOUT = 145,
    TAG_BUFFER_PACKING = 146,
    TAG_WRITE_MODE = 147,
    TAG_GATEWAY_DISABLE = 148,
    TAG_INTERLOCK = 149,
    TAG_TFTP_SERVER = 150,
    TAG_BOOTP_RARP = 151,
    TAG_VENDOR_152 = 152,
    TAG_NO_HOST_NAME = 153,
    TAG_SLP_CLIENT_MODE = 154,
    TAG_END = 255,
};
enum Kind : uint8_t { KIND_NONE = 0, KIND_BOOTP = 1, KIND_DHCP = 2 };

// One decoded reply. Values of options the reply lacks keep their defaults.
struct Param {
    uint8_t got[32] = {};                       // bit (7 - tag % 8) of byte tag / 8
    uint8_t kind = KIND_NONE;
    std::map<uint8_t, uint32_t> address;        // single addresses (network order)
    std::map<uint8_t, std::vector<uint32_t>> addressList;
    std::map<uint8_t, std::vector<uint32_t>> addressPairs;   // two words a pair
    std::map<uint8_t, std::string> text;
    std::map<uint8_t, int32_t> number;
    std::map<uint8_t, uint8_t> flag;
    std::vector<uint16_t> mtuPlateau;           // TAG_MTU_PLATEAU
    std::vector<uint8_t> vendor;                // TAG_VENDOR, raw
    uint32_t ciaddr = 0, yiaddr = 0, siaddr = 0, giaddr = 0;
    std::string sname, file;
    uint32_t origin = 0, lease = 0, t1 = 0, t2 = 0;

    Param();   // the defaults of a record before decoding
    bool has(uint8_t tag) const { return got[tag / 8] & (0x80 >> (tag % 8)); }
    void mark(uint8_t tag) { got[tag / 8] |= uint8_t(0x80 >> (tag % 8)); }
    uint32_t serverId() const;
    uint32_t addressOf(uint8_t tag) const;      // 0 when absent
    uint32_t firstOf(uint8_t tag, size_t index = 0) const;   // an address list's element, or 0
    std::string textOf(uint8_t tag) const;
};

// What the decoder says beside its result: the timer corrections made and the options it
// had to ignore, for the caller's log and syslog lines.
struct DecodeNotes {
    bool t1Adjusted = false, t2Adjusted = false, bothAdjusted = false;
    int ignoredOptions = 0;                     // options that did not fit or had a bad length
    uint8_t lastIgnored = 0;
};

// The option (its tag byte) in the options area and, when TAG_OVERLOAD says so, in the file and
// server-name fields; nullptr when absent or cut short. length is the DHCP message's.
const uint8_t* pickupOption(const uint8_t* msg, int length, uint8_t tag);
// The message type (TAG_MESSAGE_TYPE), 0 without one.
uint8_t messageType(const uint8_t* msg, int length);
// Decodes a reply into p. bootpAcceptable: a reply without TAG_MESSAGE_TYPE is a BOOTP reply;
// false makes it fail. Returns 0, or -1 when the reply cannot be used.
int decode(const uint8_t* msg, int length, Param& p, bool bootpAcceptable, DecodeNotes* notes);
// The T1/T2 corrections of a DHCP lease (step of the decoder, exposed for its table).
void correctTimers(Param& p, DecodeNotes* notes);
// An ACK merged into the offer: every field the ACK carries wins.
void merge(Param& offer, const Param& ack);

// Options that a client sends.
struct Request {
    uint16_t maxSize = kMaxMessage;
    std::vector<uint8_t> prl;                   // the parameter-request list, in order
    std::map<uint8_t, std::vector<uint8_t>> extra;   // tag -> value, written in tag order
    std::vector<uint8_t> field;                 // the built extra options field
};
enum OptionStatus : int { OPT_OK = 0, OPT_BAD = 0x006a0007, OPT_NO_ROOM = 0x006a000a };
int optionSet(Request& r, int tag);
int optionAdd(Request& r, int tag, int length, const uint8_t* data);
void optionClear(Request& r);
// Writes the recorded options as tag, length, value, in ascending tag order.
std::vector<uint8_t> optionField(const Request& r);

// The kinds of message a client builds, by the state they are sent for.
enum Build { B_DISCOVER, B_REQUESTING, B_RENEWING, B_REBINDING, B_REBOOT_VERIFY, B_VERIFYING,
             B_DECLINE, B_RELEASE, B_INFORM };
struct BuildArgs {
    uint32_t xid = 0;
    uint16_t secs = 0;
    uint8_t htype = 1, hlen = 6;
    uint8_t chaddr[16] = {};
    uint32_t ciaddr = 0, requested = 0, serverId = 0, giaddr = 0;
    const Request* request = nullptr;
    std::vector<uint8_t> clientId;              // TAG_CLIENT_ID's value, empty when none
    std::string message;                        // TAG_MESSAGE
};
// Builds the DHCP message into out (at least kMaxMessage bytes); its DHCP length, or -1 when
// an address the message needs is 0 or the options do not fit.
int build(Build kind, const BuildArgs& a, uint8_t* out, int room);
// The IPv4 and UDP headers in front of a DHCP message of the given length (out: 28 bytes).
void ipUdpHeaders(uint8_t* out, uint32_t source, uint32_t destination, int dhcpLength,
                  const uint8_t* dhcp, uint16_t ipId);
uint16_t inetChecksum(const uint8_t* p, int n, uint32_t sum = 0);
// The transaction identifier of an exchange.
uint32_t transactionId(const uint8_t* mac, uint32_t nowSeconds, uint32_t interfaceTag);
// The hardware type for the htype field from a MIB-II interface type; 0xff for others.
uint8_t hardwareType(int mibType);

// The DISCOVER wait sequence: the state kept between time-outs and the next wait's base (the
// watchdog gets base - 1 or base seconds).
struct WaitState {
    uint32_t timeout = 4;
    int retries = 0;
    bool longRetry = false;
};
// One WAIT_OFFER time-out: updates s and returns n (the retry number after the rules).
int discoverTimeout(WaitState& s);
// One REQUESTING or verifying time-out: false when it gives up (the fifth).
bool requestTimeout(WaitState& s);
// The wait before the next REQUEST of a renewal or rebinding, given the seconds left to T2 or
// to the lease's end: half of them, or 15 s when less than 16 are left, but never past that
// point, so that rebinding starts at T2 and the address is given up when the lease ends.
uint32_t renewalWait(uint32_t left);

}  // namespace dhcp4
