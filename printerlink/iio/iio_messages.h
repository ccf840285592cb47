// The message channels "menu" and "config": the printer's control-panel and configuration-page
// requests wait for a reader, and the reader's answer goes back in the request's packet.
// Who includes it: printerlink/iio/ alone, and the link's tests; other folders reach the link
// through printerlink/printerlink.h only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "printerlink/common/link_common.h"

namespace printerlink {

struct Irp;
class IioMgr;

// Both channels' queues under one lock of their own. Lock order: the lock is never held while
// another channel object's lock or the channel device's lock is taken; answers reach the
// device after it is released.
class MessageChannels {
public:
    static constexpr uint32_t kMessageBytes = 288;   // header and data handed to a reader

    MessageChannels(IioMgr& mgr, Transport* transport) : mgr_(mgr), transport_(transport) {}
    ~MessageChannels();
    MessageChannels(const MessageChannels&) = delete;
    MessageChannels& operator=(const MessageChannels&) = delete;

    Irp* handleIrp(Irp* irp, bool menu);
    // A printer's MenuData or ConfigPageData request (backplane task).
    void printerRequest(Packet* p, bool menu);
    // The readers' answers to the requests they took (backplane task).
    void service();
    // Every request held goes back to the printer (shut-down, reclaim).
    void returnPackets();
    // Printer requests held.
    size_t held() const;
    void takeAnswers(std::vector<Irp*>& out);
    // Every request still held is answered "channel gone": the link that was to serve it goes.
    void giveBackRequests();

private:
    struct Channel {
        std::deque<Packet*> requests;   // "IioMgr IioMenuReqQ" / "IioMgr IioConfReqQ"
        std::deque<Packet*> replies;    // "IioMgr IioMenuReplyQ" / "IioMgr IioConfReplyQ"
        std::deque<Irp*> reads;         // "IioMgr IrpMenuQ" / "IioMgr IrpConfigQ"
        std::deque<Irp*> writes;        // answers for the backplane task to send
    };
    Channel& of(bool menu) { return menu ? menu_ : config_; }
    void deliver(Channel& m);
    void answer(Irp* irp, uint32_t status);

    IioMgr& mgr_;
    Transport* transport_;
    mutable std::recursive_mutex mutex_;
    Channel menu_, config_;
    std::vector<Irp*> answers_;
};

}  // namespace printerlink
