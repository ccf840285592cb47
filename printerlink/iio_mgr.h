// The IIO manager: the one channel handler behind the channel device. It answers every
// request the printer sends the card, sends the card's own requests in the carriers the
// printer lends, and keeps the table of channels the printer announces.
// Private to printerlink/: included by its own files and tests only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "printerlink/bp_keys.h"
#include "printerlink/iio_cgp.h"
#include "printerlink/iio_channels.h"
#include "printerlink/iio_dgram.h"
#include "printerlink/iio_identify.h"
#include "printerlink/iio_packet.h"
#include "printerlink/iio_streams.h"
#include "printerlink/hlio.h"
#include "printerlink/transport.h"

namespace printerlink {

enum PgpCode : uint8_t {
    kPgpAllocatedMemory = 0, kPgpAsciiStatus = 1, kPgpAsyncStatus = 2, kPgpChannelDesc = 3,
    kPgpChannelMapping = 4, kPgpConfigPageData = 5, kPgpIdentify = 6, kPgpMenuData = 7,
    kPgpReclaimPackets = 8, kPgpSetCardConfig = 9, kPgpSetNls = 10, kPgpIoDesc = 11,
    kPgpIoControl = 12, kPgpCodes = 13,
};

enum ShutdownRequest : uint8_t { kShutdownNone = 0, kShutdownOrderly = 1, kShutdownException = 2 };

constexpr int kStatusBytesKept = 19;
constexpr int kConfigPageRegistrationsSmall = 1;   // what the reduced module registers

class IioMgr : public Backplane {
public:
    struct Hooks {
        // The stream layer resets a print channel (IoControl), and says whether it is closing.
        std::function<void(int channel)> stream_reset;
        std::function<bool(int channel)> stream_closing;
        // The read and write timers of the stream layer.
        std::function<void()> read_timer;
        std::function<void()> write_timer;
    };

    IioMgr(Transport* transport, BpKeys* keys, ChannelDevice* device = nullptr,
           int configPageRegistrations = kConfigPageRegistrations);
    ~IioMgr() override;
    IioMgr(const IioMgr&) = delete;
    IioMgr& operator=(const IioMgr&) = delete;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // How service tasks wake the backplane task.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // ---- the channel device's requests (iio_streams.cpp) ----
    Irp* handleIrp(Irp* irp) override;
    void dump(int) override { showStreams(); }
    // The printer resets a stream channel; says whether a channel is being closed.
    void iioProcessStreamReset(int channel);
    bool streamClosing(int channel);
    // Answers collected under the stream lock go to the device (backplane task).
    void deliverAnswers();

    // Every packet from the printer, in ring order (backplane task).
    void iioProcessIncomingPacket(Packet* packet);
    // Once per pass of the backplane task.
    void iioServiceChannels();
    void sendPacketToTransport(Packet* packet) { transport_->transSendPacket(packet); }

    // Stores a shut-down request; the backplane task performs it.
    void requestShutdown(uint8_t kind) { shutdown_ = kind; }
    uint8_t shutdownRequest() const { return shutdown_; }
    bool shutDown() const { return shut_down_; }
    // Marks the timers due (from the task's clock).
    void readTimerDue() { read_timer_due_ = true; }
    void writeTimerDue() { write_timer_due_ = true; }
    bool timersRunning() const { return streams_registered_; }

    bool crcParsing() const { return crc_parsing_; }
    void setCrcParsing(bool on) { crc_parsing_ = on; }
    EojModes eojModes() const { return eoj_; }
    uint16_t interfaceVersion() const { return getLe16(identify_.data() + 2); }
    const std::array<uint8_t, kIdentifyBytes>& identifyRecord() const { return identify_; }
    const CgpRegistration& registration() const { return cgp_; }
    const StreamChannel* streamChannel(int number) const;
    const std::vector<DgramChannel*>& datagramChannels() const { return dgrams_.channels(); }
    size_t carriersHeld() const { return cgpQ_.size(); }
    // Printer requests held for the message channels.
    size_t pgpHeld() const;
    // Gives the printer back every queued datagram packet of class cls (all sockets for 0).
    void iioReclaimDatagrams(uint16_t socket, uint8_t cls);
    // A datagram buffer back (a network buffer built on it went): reads waiting for one go on.
    void freeDatagramBuffer(uint8_t* buffer);
    // Rules a test makes the card break on purpose, to show that the printer catches them.
    enum Fault : uint32_t {
        kFaultEarlyEoj = 1,            // a full buffer in the middle of a job ends it
        kFaultNoAckWait = 2,           // the next job goes before the end-of-job acknowledgement
        kFaultTypeFlag = 4,            // buffers carry a type flag that is no flag
        kFaultDiscardBackChannel = 8,  // back-channel data of running jobs is thrown away
    };
    std::atomic<uint32_t> faults{0};
    std::atomic<bool> irp_trace{false};
    std::atomic<bool> iio_trace{false};
    // One console line for a packet when the packet trace is on.
    void tracePacket(const char* way, const IioPktHdr& h) const;
    // Other tasks read the manager's state only from this copy, which the backplane task
    // refreshes after every pass: the manager itself is the task's alone.
    void publishState();
    int describe(char* text, int length, uint16_t channel) const;
    // The listings are printed by the backplane task at its next pass.
    std::atomic<bool> show_streams{false};
    std::atomic<bool> show_datagrams{false};
    void showStreams() const;
    void showDatagrams() const;
    // Sends a card request in a carrier; false (logged) when the printer lent none.
    bool sendCardRequest(const CgpRequest& request);

private:
    // ---- printer requests (iio_pgp.cpp) ----
    void handlePgp(Packet* p);
    void reply(Packet* p, uint8_t status, uint32_t length = 0);
    void pgpAsciiStatus(Packet* p);
    void pgpAsyncStatus(Packet* p);
    void pgpChannelDesc(Packet* p);
    void pgpIdentify(Packet* p);
    void pgpReclaim(Packet* p);
    void pgpSetCardConfig(Packet* p);
    void pgpSetNls(Packet* p);
    void pgpIoDesc(Packet* p);
    void pgpIoControl(Packet* p);
    // ---- channels (iio_mapping.cpp) ----
    void pgpChannelMapping(Packet* p);
    uint8_t mapStream(uint16_t number, const Packet* p, uint8_t* descriptors);
    uint8_t mapDatagram(uint16_t number, uint16_t min, uint16_t max, uint8_t* descriptors);
    void iioRegisterChannels();
    void iioRegisterStreamChannels();
    void iioRegisterDatagramChannels();
    void iioRegisterMappedChannels();
    // ---- stream channels (iio_streams.cpp, iio_backchannel.cpp) ----
    Irp* handleStreamIrp(Irp* irp, int channel);
    Irp* streamIoctl(Irp* irp, StreamQueues& s, int channel);
    JobEvent& jobEvent(StreamQueues& s, uint32_t jobId, int channel);
    void serviceStreams();
    void serviceReadQueue(int channel);
    void returnReadRequest(StreamQueues& s, uint8_t status);
    void iioProcessWriteReq(Packet* p);
    void serveJobReads(int channel, JobEvent& job);
    void discardWrite(Packet* p);
    void answerWrite(Packet* p);
    void discardJobWrites(StreamQueues& s, uint32_t jobId);
    void iioProcessStreamFlush(Irp* irp, int channel);
    void streamReadTimer();
    void answer(Irp* irp, uint32_t status);
    void returnStreamPackets();
    // ---- zero-copy back channel and the write timer (iio_zbuf.cpp) ----
    void serveZbufRead(int channel, JobEvent& job);
    void markDataPending(int channel);
    void streamWriteTimer();
    // A zero-copy datagram read: the pool buffer it got becomes a network buffer.
    void wrapDatagram(Irp* r);
    // The one-second wait of a version-0 printer's channel after an awaited acknowledgement.
    void holdVersion0(int channel);
    bool heldVersion0(int channel);
    // The backplane task is woken when its work goes from none to some; it clears the mark
    // when it starts a pass.
    void wakeTask() {
        if (!wake_marked_.exchange(true) && wake_) wake_();
    }

    // ---- datagram channels (iio_dgram.cpp) ----
    Irp* handleDatagramIrp(Irp* irp, uint32_t id);
    void iioProcessDatagramPacket(Packet* p);
    void iioServiceDatagramChannel(DgramChannel* c);
    void serviceDatagrams();
    // ---- message, lookup, generic and scan channels (iio_mapped.cpp) ----
    static constexpr uint32_t kMessageBytes = 288;   // header and data handed to a reader
    struct MessageChannel {
        std::deque<Packet*> requests;   // "IioMgr IioMenuReqQ" / "IioMgr IioConfReqQ"
        std::deque<Packet*> replies;    // "IioMgr IioMenuReplyQ" / "IioMgr IioConfReplyQ"
        std::deque<Irp*> reads;         // "IioMgr IrpMenuQ" / "IioMgr IrpConfigQ"
        std::deque<Irp*> writes;        // answers for the backplane task to send
    };
    MessageChannel& messageChannel(bool menu);
    void iioMessageRequest(Packet* p);
    void deliverMessages(MessageChannel& m);
    void serviceMessages();
    void returnMessagePackets();
    Irp* handleMappedIrp(Irp* irp, uint32_t id);
    Irp* handleMessageIrp(Irp* irp, MessageChannel& m);
    Irp* handleLookupIrp(Irp* irp, bool byName);
    Irp* handleProxyIrp(Irp* irp, int slot);

    // ---- card requests, shut-down (iio_mgr.cpp) ----
    void handleCgp(Packet* p);
    void returnPackets(std::deque<Packet*>* q, uint8_t status);
    void returnCarriers();
    // Every request the manager still holds goes back to the device: the link that was to
    // serve it is going.
    void returnHeldRequests();
    void iioShutdown();
    void logKeyFailure(const char* what, uint32_t key);

    Transport* transport_;
    BpKeys* keys_;
    ChannelDevice* device_;
    Hooks hooks_;

    std::deque<Packet*> cgpQ_;     // "IioMgr IioCgpQ": free carriers
    std::function<void()> wake_;
    std::atomic<bool> wake_marked_{false};
    // The stream state is shared by service tasks (requests) and the backplane task.
    mutable std::recursive_mutex stream_mutex_;
    std::array<StreamQueues, chan::kStreamTableSize> sq_{};
    std::deque<Irp*> closes_;             // close requests for the backplane task
    std::vector<Irp*> answers_;           // late answers waiting for delivery
    // Stream channels 1 to 96 whose zero-copy reads hold data for the write timer (bit c - 1),
    // searched round-robin from the channel after the last one served.
    std::array<uint32_t, 3> dataPending_{};
    int lastPendingServed_ = 0;
    std::array<uint32_t, chan::kStreamTableSize> v0HoldUntil_{};   // ticks; 0: not held
    DgramMap dgrams_;
    DgramBufferPool dgPool_;
    std::deque<Irp*> other_reads_;        // reads of channels the manager does not have
    std::deque<Irp*> dgCloses_;           // datagram closes for the backplane task
    MessageChannel menuMsg_, configMsg_;
    std::deque<Irp*> lookupByNameReads_, lookupByIdReads_;

    std::array<StreamChannel, chan::kStreamTableSize> streams_{};
    std::array<uint16_t, 7> bindings_{};   // scan (0) and generic (1-6) stream channel numbers

    bool streams_registered_ = false;
    bool read_timer_due_ = false;
    bool write_timer_due_ = false;
    std::atomic<bool> crc_parsing_{false};
    bool dgram_seen_ = false;
    EojModes eoj_;
    std::atomic<uint8_t> shutdown_{kShutdownNone};   // set by any task
    bool shut_down_ = false;
    int registered_streams_ = 0;
    std::array<uint8_t, kIdentifyBytes> identify_{};
    std::array<uint8_t, kStatusBytesKept> status_{};
    uint32_t page_languages_ = 0;   // never cleared: a language once seen stays
    CgpRegistration cgp_;
    uint32_t created_ticks_ = 0;
    struct Published {
        std::atomic<uint32_t> version{0}, registration{0}, carriers{0}, held{0}, streams{0},
            dgrams{0}, eoj_sync{0}, local_ack{0};
    } published_;
};

// The card's one manager, null until iioInit.
extern IioMgr* IioMgrPtr;

}  // namespace printerlink
