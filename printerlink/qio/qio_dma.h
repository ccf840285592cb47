// The copy engine between card buffers and printer memory ("DMA" done by the processor),
// queued and completed in order.
// Who includes it: printerlink/qio/ and the rooms above it (iio/, ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "printerlink/common/iio_packet.h"

namespace printerlink {

enum DmaDirection : uint16_t {
    kDmaHeaderIn = 1,      // ring entry to card
    kDmaHeaderOut = 2,     // card to ring entry
    kDmaDataIn = 4,
    kDmaDataOut = 8,       // freed after the copy, no completion call
    kDmaCopyIn10 = 0x10,
    kDmaQueuedIn = 0x100,  // only queued; copied at the next start
    kDmaQueuedOut = 0x200,
    kDmaCopyIn400 = 0x400,
};

class DmaEventHandler;

struct IioDmaEvent {
    uint8_t* card = nullptr;
    uint32_t length = 0;
    uint32_t printer = 0;      // printer address
    Packet* packet = nullptr;
    uint16_t direction = 0;
    uint32_t word = 0;
    uint32_t spare = 0;
    DmaEventHandler* handler = nullptr;
    void* irp = nullptr;
    bool failed = false;       // the printer range lay outside printer memory; nothing copied
};

class DmaEventHandler {
public:
    virtual ~DmaEventHandler() = default;
    virtual void dmaFinished(IioDmaEvent* event) = 0;
};

// Copies between card buffers and printer memory. Printer addresses are translated and
// bounds-checked by the host; a range outside printer memory is never touched.
class QioDmaEngine {
public:
    // A cleared event (from the free queue or new).
    IioDmaEvent* dmaGetEvent(uint8_t* card, uint32_t printer, uint32_t length,
                             DmaEventHandler* handler, uint16_t direction, Packet* packet,
                             uint32_t word);
    void dmaSubmitReq(IioDmaEvent* event);
    void dmaServiceQs();   // completion calls in order, then copies what waits
    void dmaFlushQs();     // copies everything waiting and completes everything in progress
    void dmaFreeEvent(IioDmaEvent* event);
    size_t inProgress() const { return inProg_.size(); }

private:
    void dmaStart();

    std::deque<IioDmaEvent*> waiting_, inProg_;
    std::vector<IioDmaEvent*> free_;
    std::vector<std::unique_ptr<IioDmaEvent>> all_;
};

// Where a printer address range lies in card-visible memory; null when outside.
uint8_t* printerMemory(uint32_t address, uint32_t length);

}  // namespace printerlink
