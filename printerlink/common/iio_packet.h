// The 32-byte IIO packet header of every ring entry, and the card's packet record.
// Who includes it: every room of the printer link (common/ up to bp/, and printerlink_init.cpp) and
// the link's tests; other folders reach the link through printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <vector>

namespace printerlink {

constexpr uint32_t kIioHeaderBytes = 32;
constexpr uint32_t kGpBufferBytes = 257;        // payload buffer of printer and card requests
constexpr uint32_t kDeviceIdBufferBytes = 1025; // the device identifier may be 1024 characters
constexpr uint32_t kWriteBufferBytes = 1460;

enum IioPacketClass : uint8_t {
    kIioRead = 0,       // the printer asks for channel data
    kIioWrite = 1,      // the printer delivers channel data
    kIioPgp = 2,        // printer-originated request
    kIioCgp = 3,        // carrier of a card-originated request
    kIioDgram4 = 4,
    kIioDgram5 = 5,
};

struct IioPktHdr {
    uint32_t tag = 0;        // the printer's; copied unchanged into replies
    uint8_t cls = 0;
    uint8_t status = 0;
    uint8_t modifier = 0;
    uint8_t code = 0;
    uint32_t data = 0;       // printer address of the data buffer
    uint32_t length = 0;
    uint32_t word16 = 0;
    uint16_t word20 = 0;
    uint16_t channel = 0;
    uint8_t byte24 = 0;
    uint8_t eoj = 0;         // end-of-job marker
    uint16_t word26 = 0;
    uint32_t jobId = 0;      // the 32-bit word at 28

    // The 32-bit word at 24 (byte 24, the marker and word 26 together).
    uint32_t word24() const { return uint32_t(byte24) | uint32_t(eoj) << 8 | uint32_t(word26) << 16; }
    void encode(uint8_t* out) const;
    static IioPktHdr decode(const uint8_t* in);
};

// A packet on the card: a header taken from (or bound for) a ring entry and its payload.
struct Packet {
    IioPktHdr hdr;
    uint8_t raw[kIioHeaderBytes] = {};   // the header as copied from or to a ring entry
    std::vector<uint8_t> data;   // the payload of printer and card requests
    bool local = false;          // made by the card itself; never sent to the printer
    bool malformed = false;      // its data could not be fetched (bad length or address)
    bool fetched = false;        // header and payload are in; the packet may be handed on
    uint32_t consumed = 0;       // back-channel bytes of a printer write request handed on
};

uint16_t getLe16(const uint8_t* p);
uint32_t getLe32(const uint8_t* p);
void putLe16(uint8_t* p, uint16_t v);
void putLe32(uint8_t* p, uint32_t v);

}  // namespace printerlink
