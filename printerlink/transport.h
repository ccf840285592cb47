// What the IIO manager asks of the card transport, and the print channel table of the card.
// Private to printerlink/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "platform/zbuf/zbuf.h"
#include "printerlink/iio_packet.h"

namespace printerlink {

class IioMgr;

constexpr int kQioBackplaneType = 3;
constexpr int kQioPrintChannels = 8;
constexpr uint32_t kQioMinWriteSize = 16;
constexpr uint16_t kCardStatusException = 8;   // card status after a refused link request

class Transport {
public:
    virtual ~Transport() = default;
    virtual void setIioMgrPtr(IioMgr* iio) = 0;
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
