// The IIO manager: the one channel handler behind the channel device. It answers the
// printer's own requests, sends the card's requests in the carriers the printer lends, and
// hands everything of a channel to the object that owns it: the stream channels
// (iio_streams.h, with the lookup and proxy channels), the datagram channels (iio_dgram.h)
// and the message channels (iio_messages.h), each with its own state and lock.
// Lock order: the manager holds no lock of its own (what is not the channel objects' is the
// backplane task's alone); no channel object's lock is held while another's is taken, and the
// channel device's lock is taken only after all of them are released: answers collected
// under each object's lock reach the device in one batch (deliverAnswers).
// Who includes it: printerlink/iio/ and the rooms above it (ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "printerlink/common/bp_keys.h"
#include "printerlink/iio/iio_cgp.h"
#include "printerlink/common/link_common.h"
#include "printerlink/iio/iio_dgram.h"
#include "printerlink/iio/iio_identify.h"
#include "printerlink/iio/iio_messages.h"
#include "printerlink/common/iio_packet.h"
#include "printerlink/iio/iio_streams.h"
#include "printerlink/hlio/hlio.h"
#include "printerlink/common/link_common.h"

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

class IioMgr : public Backplane, public LinkManager {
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
    void iioProcessIncomingPacket(Packet* packet) override;
    // Once per pass of the backplane task.
    void iioServiceChannels() override;
    void sendPacketToTransport(Packet* packet) { transport_->transSendPacket(packet); }

    // Stores a shut-down request; the backplane task performs it.
    void requestShutdown(uint8_t kind) { shutdown_ = kind; }
    uint8_t shutdownRequest() const { return shutdown_; }
    bool shutDown() const { return shut_down_; }
    // Marks the timers due (from the task's clock).
    void readTimerDue() override { read_timer_due_ = true; }
    void writeTimerDue() override { write_timer_due_ = true; }
    bool timersRunning() const override { return streams_registered_; }
    // The backplane task is woken when its work goes from none to some; it clears the mark
    // when it starts a pass.
    void wakeTask() {
        if (!wake_marked_.exchange(true) && wake_) wake_();
    }

    bool crcParsing() const { return crc_parsing_; }
    void setCrcParsing(bool on) { crc_parsing_ = on; }
    EojModes eojModes() const { return eoj_; }
    uint16_t interfaceVersion() const { return getLe16(identify_.data() + 2); }
    const std::array<uint8_t, kIdentifyBytes>& identifyRecord() const { return identify_; }
    const CgpRegistration& registration() const { return cgp_; }
    const StreamChannel* streamChannel(int number) const { return streamChannels_.channel(number); }
    const std::vector<DgramChannel*>& datagramChannels() const { return datagramChannels_.channels(); }
    size_t carriersHeld() const { return cgpQ_.size(); }
    // Printer requests held for the message channels.
    size_t pgpHeld() const { return messageChannels_.held(); }
    // A datagram buffer back (a network buffer built on it went): reads waiting for one go on.
    void freeDatagramBuffer(uint8_t* buffer) { datagramChannels_.freeBuffer(buffer); }
    void logKeyFailure(const char* what, uint32_t key);
    BpKeys* keys() const { return keys_; }
    // Rules a test makes the card break on purpose, to show that the printer catches them.
    enum Fault : uint32_t {
        kFaultEarlyEoj = 1,            // a full buffer in the middle of a job ends it
        kFaultNoAckWait = 2,           // the next job goes before the end-of-job acknowledgement
        kFaultTypeFlag = 4,            // buffers carry a type flag that is no flag
        kFaultDiscardBackChannel = 8,  // one back-channel packet of a running job is thrown away
    };
    std::atomic<uint32_t> faults{0};
    std::atomic<bool> irp_trace{false};
    std::atomic<bool> iio_trace{false};
    // One console line for a packet when the packet trace is on.
    void tracePacket(const char* way, const IioPktHdr& h) const;
    // Other tasks read the manager's state only from this copy, which the backplane task
    // refreshes after every pass: the manager itself is the task's alone.
    void publishState() override;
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
    void iioRegisterChannels();
    void iioRegisterMappedChannels();
    void iioMessageRequest(Packet* p);
    // ---- card requests, shut-down (iio_mgr.cpp) ----
    void handleCgp(Packet* p);
    void returnCarriers();
    // Every request the manager still holds goes back to the device: the link that was to
    // serve it is going.
    void returnHeldRequests();
    void iioShutdown();

    Transport* transport_;
    BpKeys* keys_;
    ChannelDevice* device_;
    Hooks hooks_;

    std::deque<Packet*> cgpQ_;     // "IioMgr IioCgpQ": free carriers
    std::function<void()> wake_;
    std::atomic<bool> wake_marked_{false};
    StreamChannels streamChannels_{*this, transport_};
    DatagramChannels datagramChannels_{*this, transport_};
    MessageChannels messageChannels_{*this, transport_};

    bool streams_registered_ = false;
    // Set by the task's clock and by a service task (a coalescing channel's new block size).
    std::atomic<bool> read_timer_due_{false};
    std::atomic<bool> write_timer_due_{false};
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
