#include "printerlink/qio/qio_dma.h"

#include <cstring>

#include "platform/ezj/ezj.h"

namespace printerlink {

namespace {
bool copiesIn(uint16_t d) {
    return d == kDmaHeaderIn || d == kDmaDataIn || d == kDmaCopyIn10 || d == kDmaQueuedIn ||
           d == kDmaCopyIn400;
}
bool freedAfterCopy(uint16_t d) { return d == kDmaDataOut || d == kDmaQueuedIn || d == kDmaQueuedOut; }
}  // namespace

uint8_t* printerMemory(uint32_t address, uint32_t length) {
    return static_cast<uint8_t*>(ezjPrinterMem(address, length));
}

IioDmaEvent* QioDmaEngine::dmaGetEvent(uint8_t* card, uint32_t printer, uint32_t length,
                                       DmaEventHandler* handler, uint16_t direction,
                                       Packet* packet, uint32_t word) {
    IioDmaEvent* e;
    if (!free_.empty()) {
        e = free_.back();
        free_.pop_back();
    } else {
        all_.push_back(std::make_unique<IioDmaEvent>());
        e = all_.back().get();
    }
    *e = IioDmaEvent{};
    e->card = card;
    e->printer = printer;
    e->length = length;
    e->handler = handler;
    e->direction = direction;
    e->packet = packet;
    e->word = word;
    return e;
}

void QioDmaEngine::dmaFreeEvent(IioDmaEvent* e) { free_.push_back(e); }

void QioDmaEngine::dmaSubmitReq(IioDmaEvent* e) {
    waiting_.push_back(e);
    if (e->direction != kDmaQueuedIn && e->direction != kDmaQueuedOut) dmaStart();
}

void QioDmaEngine::dmaStart() {
    while (!waiting_.empty()) {
        IioDmaEvent* e = waiting_.front();
        waiting_.pop_front();
        if (e->length > 0) {
            uint8_t* p = printerMemory(e->printer, e->length);
            if (!p) e->failed = true;
            else if (copiesIn(e->direction)) memcpy(e->card, p, e->length);
            else memcpy(p, e->card, e->length);
        }
        if (freedAfterCopy(e->direction)) dmaFreeEvent(e);
        else inProg_.push_back(e);
    }
}

void QioDmaEngine::dmaServiceQs() {
    // A completion may queue new copies; those complete in a later pass.
    size_t n = inProg_.size();
    for (size_t i = 0; i < n && !inProg_.empty(); ++i) {
        IioDmaEvent* e = inProg_.front();
        inProg_.pop_front();
        if (e->handler) e->handler->dmaFinished(e);
        dmaFreeEvent(e);
    }
    if (!waiting_.empty()) dmaStart();
}

void QioDmaEngine::dmaFlushQs() {
    dmaStart();
    // Completions may queue further copies; a chain is never longer than a few steps.
    for (int pass = 0; pass < 64 && !inProg_.empty(); ++pass) dmaServiceQs();
}

}  // namespace printerlink
