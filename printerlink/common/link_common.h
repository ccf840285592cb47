// The interfaces the printer link's components share: the channels the printer announces
// (identifiers, names and the tables that hold them), the channel device the manager registers
// them with, the card transport the manager sends through, and the manager's side that the
// transport and the backplane task drive.
// Who includes it: every room of the printer link (common/ up to bp/, and printerlink_init.cpp) and
// the link's tests; other folders reach the link through printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zbuf/zbuf.h"
#include "printerlink/common/iio_packet.h"

namespace printerlink {


// Channel identifiers: the top four bits select the family.
namespace chan {
constexpr uint32_t kFamilyShift = 28;
constexpr uint32_t kFamilyStream = 0;
constexpr uint32_t kFamilyMapped = 1;
constexpr uint32_t kFamilyDatagram = 8;
constexpr uint32_t kLookupByName = 0x11000000;
constexpr uint32_t kLookupById = 0x12000000;
constexpr uint32_t kGenericFirst = 0x13000001;   // six registrations of "generic"
constexpr int kGenericCount = 6;
constexpr uint32_t kScan = 0x14000000;
constexpr uint32_t kMenu = 0x15000000;
constexpr uint32_t kConfig = 0x16000000;
constexpr uint32_t kXipControl = 0x8100000a;
constexpr uint32_t kXipDatagramBase = 0x82000000;
constexpr uint32_t kPmlRequest = 0x83000080;
constexpr uint32_t kPmlTrap = 0x84000080;

constexpr int kStreamTableSize = 97;   // index = stream channel number
constexpr int kXipFirst = 16, kXipLast = 80;
constexpr int kGeneralFirst = 81, kGeneralLast = 96;
constexpr uint16_t kPmlSocket = 0x80;
constexpr uint16_t kXipControlSocket = 10;
constexpr uint32_t kStreamBlockSize = 1460;
constexpr uint32_t kDatagramMax = 8192;
constexpr uint32_t kDatagramMin = 24;
constexpr uint16_t kDatagramHeaders = 2;   // printer packets each datagram channel may hold
constexpr uint32_t kNoWriteLimit = 0xffffffff;
}  // namespace chan

struct StreamChannel {
    int number = 0;
    std::string name;
    uint32_t block_size = chan::kStreamBlockSize;
    uint16_t printer_number = 0;   // general services: the number the printer gave
    std::string services;          // general services: ";" name ";" name ";"
    bool registered = false;
};

// Where the channels are registered: the channel device (hlio). Without one the channels
// exist only in the manager's tables.
class Backplane;

class ChannelDevice {
public:
    virtual ~ChannelDevice() = default;
    // The handler that serves the channels registered from now on.
    virtual void setHandler(Backplane* handler) = 0;
    virtual int registerChannel(const std::string& name, uint32_t id, uint32_t max_write,
                                bool activate_on_close) = 0;
    virtual void unregisterChannel(uint32_t id) = 0;
};

// ---- the card transport ----

// The manager's side, as the transport and the backplane task see it (iio/iio_mgr.h).
class LinkManager {
public:
    virtual ~LinkManager() = default;
    // Every packet from the printer, in ring order (backplane task).
    virtual void iioProcessIncomingPacket(Packet* packet) = 0;
    // Once per pass of the backplane task.
    virtual void iioServiceChannels() = 0;
    // Marks the timers due (from the task's clock); they run only once channels are registered.
    virtual void readTimerDue() = 0;
    virtual void writeTimerDue() = 0;
    virtual bool timersRunning() const = 0;
    // Refreshes the copy of the manager's state other tasks read (after every pass).
    virtual void publishState() = 0;
};

constexpr int kQioBackplaneType = 3;
constexpr int kQioPrintChannels = 8;
constexpr uint32_t kQioMinWriteSize = 16;
constexpr uint16_t kCardStatusException = 8;   // card status after a refused link request

class Transport {
public:
    virtual ~Transport() = default;
    virtual void setIioMgrPtr(LinkManager* iio) = 0;
    // A fresh packet with a cleared header (from the free queue or new); the caller owns it
    // until it is sent or freed.
    virtual Packet* getPacket() = 0;
    virtual void freePacket(Packet* packet) = 0;
    // Sends a header (and the payload of printer and card requests) to the printer; the
    // transport owns the packet from then on.
    virtual void transSendPacket(Packet* packet) = 0;
    virtual uint16_t getCardStatus() = 0;
    virtual void setCardStatus(uint16_t status) = 0;
    virtual void setCardError(uint16_t code) = 0;
    // While shut down nothing more is taken from the printer.
    virtual void setShutdown(bool down) = 0;
    // Copies everything waiting and completes everything in progress.
    virtual void flush() = 0;
    virtual int getBackplaneType() const { return kQioBackplaneType; }
    virtual int getNumberOfPrintChannels() const { return kQioPrintChannels; }
    virtual uint32_t getWriteBufferSize() const { return kWriteBufferBytes; }
    virtual uint32_t getMinWriteSize() const { return kQioMinWriteSize; }
    // Buffers of getWriteBufferSize() bytes for back-channel data handed to services.
    virtual uint8_t* getWriteBuffer() { return new uint8_t[kWriteBufferBytes]; }
    virtual void freeWriteBuffer(uint8_t* buffer) { delete[] buffer; }
    // A network buffer holding one empty write buffer (0 when none could be made), and one
    // more write buffer at its end (false when none); the buffers come back to this
    // transport through QioFreeWriteBuffer when the network buffer goes.
    ZBUF_ID getWriteZbuffer();
    bool addWriteZbufferSegment(ZBUF_ID zbuf);
};

// The free routine of network buffers built on write buffers: arg is the transport.
void QioFreeWriteBuffer(uint8_t* buffer, void* transport);

// Names of print channels 1 to 8; null for any other number.
const char* qioChannelName(int channel);
const char* qioExtChannelName(int channel);
inline bool qioChannelIsApple(int channel) { return channel == 4 || channel == 5; }
inline bool qioChannelIsAtalk1(int channel) { return channel == 4; }
inline bool qioChannelIsNovell(int channel) { return channel == 1; }

}  // namespace printerlink
