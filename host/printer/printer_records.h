// The records the simulated printer's parts pass each other and show the host and tests: the
// request codes, the link's phases, what the printer sends and what the card sent back, and
// the printer's view of its link, datagrams and jobs.
// Included by the printer's parts (host/printer) and, through printer_sim.h, by the host and
// tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/printer/printer_wire.h"

namespace printer {

// Printer-originated request codes.
enum PgpCode : uint8_t {
    kPgpAllocatedMemory = 0, kPgpAsciiStatus = 1, kPgpAsyncStatus = 2, kPgpChannelDesc = 3,
    kPgpChannelMapping = 4, kPgpConfigPageData = 5, kPgpIdentify = 6, kPgpMenuData = 7,
    kPgpReclaim = 8, kPgpSetCardConfig = 9, kPgpSetNls = 10, kPgpIoDesc = 11, kPgpIoControl = 12,
};
// Card-originated request codes (in the carriers the printer lends).
enum CgpCode : uint8_t {
    kCgpConfigPageRegistration = 0, kCgpMenuRegistration = 1, kCgpChannelsReady = 2,
    kCgpRestartReq = 3, kCgpRetrieveCsh = 4, kCgpCarrierReturn = 5,
};

constexpr int kStreamChannels = 8;   // print channels 1 to 8 get read requests

enum class LinkPhase { kDown, kOffset, kWaitCard, kRunning, kCardReset };
const char* phaseName(LinkPhase phase);

// A printer-originated request as the injector wants it. Unset overrides mean "as a
// well-behaved printer would send it".
struct PgpRequest {
    uint8_t cls = kClassPgp;     // a carrier (class 3) can be injected the same way
    uint8_t code = 0;
    uint8_t modifier = 0;
    std::vector<uint8_t> data;
    uint16_t channel = 0;
    uint32_t word16 = 0;     // a read request's buffer capacity
    uint16_t word20 = 0;
    uint32_t word24 = 0;     // the 32-bit word at offset 24; its low byte is the byte at 24
    uint32_t word28 = 0;
    uint32_t capacity = 0;   // buffer to lend; 0: max(257, data size)
    std::optional<uint32_t> length;    // header length word instead of the data size
    std::optional<uint32_t> address;   // header data address instead of the lent buffer
};

// One packet the card sent back (a reply, a card request, a returned packet).
struct CardPacket {
    uint64_t seq = 0;
    PacketHeader header;
    std::vector<uint8_t> data;   // the reply bytes the card wrote into the lent buffer
    std::string what;            // what the printer had lent it as
};

struct LinkInfo {
    LinkPhase phase = LinkPhase::kDown;
    uint16_t card_status = 0, heartbeat = 0, card_error = 0, card_task = 0;
    uint8_t ring_entries = 0;
    uint16_t filled = 0, taken = 0;   // printer-to-card ring: what we filled, what the card took
    size_t lent = 0;              // packets the card holds
    size_t carriers_held = 0;     // of them, carriers for card requests
    bool identified = false;      // the card answered Identify correctly
    bool registered = false;      // the card registered its channels (made a card request)
    uint8_t menu_type = 0;        // the menu type the printer accepted, 0 none yet
    int config_page_registrations = 0;
    int menu_registrations = 0;
    int restart_requests = 0;
};

// The answer of the card to one control-panel or configuration-page request.
struct PanelReply {
    bool answered = false;
    uint8_t status = 0;
    uint32_t length = 0;
    uint16_t flags = 0;     // menu and page flags at data offset 0
    std::string text;       // from data offset 4 up to its zero
};

struct DgramInfo {
    uint16_t headers = 0;         // what the card's datagram mapping asked for
    uint32_t size = 0;
    int credits_lent = 0;         // credits and replies the card holds
    bool credits_stopped = false; // the card reclaimed its credits: none lent until a reset
    uint64_t requests = 0;        // PML requests the card sent
    uint64_t traps_sent = 0, traps_acked = 0, traps_refused = 0;
};

// One print job as the printer received it on a stream channel.
struct JobRecord {
    uint64_t number = 0;       // job-NNNNNN.prn in the jobs folder
    uint16_t channel = 0;
    uint32_t job_id = 0;       // the card's job identifier
    uint64_t bytes = 0;
    std::string end;           // empty while it runs; "normal", "abort" or "reset"
    double started = 0, ended = 0;   // seconds since the epoch
    std::string path;          // the data file; empty without a state folder
};

// A packet the printer queued for its ring; tag 0 takes the next tag when it is queued.
struct Outgoing {
    PacketHeader header;
    std::vector<uint8_t> data;
    uint32_t capacity = 0;        // buffer to lend, 0: none
    bool keep_address = false;    // the injector chose header.data itself
    bool keep_length = false;     // the injector chose header.length itself
    std::string what;
};
using Packets = std::vector<Outgoing>;   // what a part hands the rings to send, in order

// A packet the card holds: what the printer lent it as.
struct Lent {
    PacketHeader header;
    uint32_t buffer = 0;
    uint32_t capacity = 0;
    std::string what;
};

}  // namespace printer
