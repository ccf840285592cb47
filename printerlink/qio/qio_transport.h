// The card transport: moves packet headers and their payloads between the card and the two
// rings in printer memory that the card register block describes.
// Who includes it: printerlink/qio/ and the rooms above it (iio/, ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "printerlink/common/bp_keys.h"
#include "printerlink/qio/qio_crb.h"
#include "printerlink/qio/qio_dma.h"
#include "printerlink/common/link_common.h"

namespace printerlink {

class QioTransport : public Transport, public DmaEventHandler {
public:
    static constexpr int kInitialWriteBuffers = 64;

    QioTransport(void* crb, BpKeys* keys, QioDmaEngine* dma);
    ~QioTransport() override;

    void setIioMgrPtr(LinkManager* iio) override { iio_ = iio; }
    Packet* getPacket() override;
    void freePacket(Packet* packet) override;
    void transSendPacket(Packet* packet) override;
    uint16_t getCardStatus() override { return crb_.get(crb::kCardStatus); }
    void setCardStatus(uint16_t status) override;
    void setCardError(uint16_t code) override { crb_.set(crb::kCardError, code); }
    void setShutdown(bool down) override { shutdown_ = down; }
    void flush() override { dma_->dmaFlushQs(); }

    // Start-up, first action of the backplane task. wait(ticks) sleeps and answers false when
    // the task is to stop; false then.
    bool transportInit(bool (*wait)(void* ctx, uint32_t ticks), void* ctx);
    void transIncrementHeartbeat();
    // One pass of the task loop: takes what the printer posted, acts on the card-task
    // command and the peripheral error.
    void serviceTransport();
    // The card-task command 1 stopped all traffic until the printer resets the card.
    bool reinitRequested() const { return reinit_; }

    uint8_t* getWriteBuffer() override;
    void freeWriteBuffer(uint8_t* buffer) override;

    void dmaFinished(IioDmaEvent* event) override;

    uint16_t consumerIndex() const { return consumer_; }
    uint16_t producerIndex() const { return producer_; }

private:
    struct Ring {
        uint8_t* entries = nullptr;   // null: not usable
        uint32_t base = 0;
        uint8_t size = 0;
    };
    Ring ring(uint32_t baseOffset) const;
    void receivePackets();
    void transReceivePacket(const Ring& r);
    void receiveGpData(Packet* p);
    void handOver(Packet* p);
    void fetched(Packet* p);
    bool sendHeader(Packet* p);
    void sendBlocked();
    void sendPhantomSyncEojAck(const IioPktHdr& hdr);
    enum RingSide : uint8_t { kPrinterToCard = 1, kCardToPrinter = 2 };
    void ringFault(RingSide side, const char* which, const Ring& r, uint16_t index);
    void ringUsable(RingSide side);
    void serviceCardTask();

    QioCrb crb_;
    BpKeys* keys_;
    QioDmaEngine* dma_;
    LinkManager* iio_ = nullptr;
    uint16_t consumer_ = 0;   // printer-to-card entry the card takes next
    uint16_t producer_ = 0;   // card-to-printer entry the card fills next
    bool shutdown_ = false;
    bool reinit_ = false;
    // The printer asked for the re-initialisation: the services were told at reinitSince_
    // (ticks) and get kReinitGraceSeconds to end their jobs.
    static constexpr int kReinitGraceSeconds = 2;
    bool reinitAnnounced_ = false;
    uint32_t reinitSince_ = 0;
    uint8_t ring_faults_ = 0;    // RingSide bits of the rings found unusable
    bool described_ = false;   // the printer has described its rings once
    uint16_t peripheral_error_ = 0;
    std::deque<Packet*> arrivals_;  // taken from the ring, handed on in ring order
    std::deque<Packet*> blocked_;   // replies waiting for a usable card-to-printer ring

    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<Packet>> packets_;
    std::vector<Packet*> free_packets_;
    std::vector<std::unique_ptr<uint8_t[]>> write_buffers_;
    std::vector<uint8_t*> free_write_buffers_;
};

}  // namespace printerlink
