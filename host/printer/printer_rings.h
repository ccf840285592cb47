// The printer's link engine: the register block and the two rings in printer memory, the
// link's phases from the card's first offset word to a running link, the packets the printer
// queued and those the card holds, what the card sent back, and the printer's thread
// "tPrinter" that steps it all.
// Included by the printer's parts (host/printer) only; the host and tests use printer_sim.h.
//
// Lock order (the printer's): the rings' lock comes first. With it held, the rings call the
// streams, the datagrams, the control state and the memory, which take their own locks and
// never call back up; the streams and the datagrams never call each other. The wake-up lock is
// held only for its flag. The card is interrupted and reset with no lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/printer/printer_control_state.h"
#include "host/printer/printer_dgram.h"
#include "host/printer/printer_memory.h"
#include "host/printer/printer_records.h"
#include "host/printer/printer_streams.h"
#include "host/printer/printer_xip2.h"

namespace printer {

class Rings {
public:
    Rings(PrinterMemory& memory, Control& control, Streams& streams, Datagrams& datagrams, Xip2Client& xip2,
          uint8_t ring_entries, std::function<void()> reset_card);
    Rings(const Rings&) = delete;
    Rings& operator=(const Rings&) = delete;

    // The card's register block, and the card's word that it set the block up.
    void* crb() const;
    void crbReady();
    void wake();   // work for the printer's thread (the card's interrupt)

    // Marks the printer attached (false when it was); start then runs the thread.
    bool claim();
    void start();
    // Stops and joins the thread; false when the printer was not attached.
    bool stop();

    LinkInfo info() const;
    bool running() const;
    // Queues what make adds while the link runs, in one hold of the lock; false when it does
    // not run (make is not called).
    bool queueWhileRunning(const std::function<void(Packets*)>& make);
    void queuePacket(Outgoing out);
    // Asks the card to re-initialise (card-task command 1); the printer then resets the card.
    void restartLink();

    uint32_t sendPgp(const PgpRequest& request);   // returns the packet's tag
    std::optional<CardPacket> waitReply(uint32_t tag, std::chrono::milliseconds timeout);
    std::vector<CardPacket> cardPackets(uint64_t after_seq) const;
    bool waitFor(const std::function<bool(const LinkInfo&)>& pred, std::chrono::milliseconds timeout);

    // ---- faults of the register block ----
    void setRingEntriesWord(uint8_t entries);
    void restoreRingEntriesWord();
    void setFilledIndexWord(uint16_t index);
    void restoreFilledIndexWord();
    void setRingBaseWord(uint32_t address);
    void restoreRingBaseWord();
    void setCardTask(uint16_t command);
    void setPeripheralError(uint16_t code);

private:
    // What a step leaves to do once the lock is given up.
    struct After {
        bool interrupt_card = false;
        bool reset_card = false;
    };

    void run();
    void step(After* after);
    void resetLinkLocked();
    // Changes whenever the card or the printer moved something on the link.
    uint64_t activityMark() const;
    void configureRings(const Profile& p);
    void queueStartup(const Profile& p);
    void consumeCardEntries(After* after);
    bool postQueued();
    void handleCardPacket(const PacketHeader& h, After* after);
    void handleCardRequest(const PacketHeader& h, const Lent& lent, After* after);
    void supervise();
    void queue(Outgoing out);
    void queueAll(Packets* packets);
    void queueCarrier(uint8_t code, uint8_t status = 0);
    void releaseLent(uint32_t tag);
    void keepPacket(CardPacket packet);

    PrinterMemory& memory_;
    Control& control_;
    Streams& streams_;
    Datagrams& datagrams_;
    Xip2Client& xip2_;
    const uint8_t entries_;
    const std::function<void()> reset_card_;
    uint32_t crb_address_ = 0, p2c_ring_ = 0, c2p_ring_ = 0;
    CrbView crb_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;    // the link's state changed (waiters)
    // The thread's wake-up has a lock of its own, held only for a flag: waking the printer
    // (the card's interrupt) never waits while the printer works.
    std::mutex wake_mutex_;
    std::condition_variable wake_;       // work for the printer's thread
    bool wake_pending_ = false;          // under wake_mutex_
    bool stop_ = false;                  // under wake_mutex_
    bool ready_ = false;                 // the card said the register block is set up
    bool attached_ = false;
    std::thread thread_;

    LinkInfo info_;
    uint16_t producer_ = 0;              // our printer-to-card fill index
    uint16_t consumer_ = 0;              // our card-to-printer read index
    uint32_t next_tag_ = 0x50000001;
    std::deque<Outgoing> outgoing_;
    std::map<uint32_t, Lent> lent_;
    std::deque<CardPacket> log_;
    uint64_t seq_ = 0;
    bool streams_stopped_ = false;       // the card retrieved its buffers: none lent more
    bool filled_fault_ = false;          // the filled index word is being faked
    bool extra_carriers_lent_ = false;
    uint16_t last_heartbeat_ = 0;
    bool heartbeat_late_ = false;
    std::chrono::steady_clock::time_point heartbeat_seen_;
};

}  // namespace printer
