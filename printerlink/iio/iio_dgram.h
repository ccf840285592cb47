// Datagram channels: whole messages both ways over printer packets of classes 4 and 5 (PML
// requests and replies, PML traps, the Xip2 sockets), and the map that finds a packet's channel.
// Who includes it: printerlink/iio/ alone, and the link's tests; other folders reach the link
// through printerlink/printerlink.h only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printerlink/common/link_common.h"
#include "printerlink/common/iio_packet.h"

namespace printerlink {

struct Irp;
class IioMgr;

// The datagram fields of a packet header: the socket at offset 22, the 16-bit sub-code at 24
// and the buffer capacity at 16.
inline uint16_t dgSubCode(const IioPktHdr& h) { return uint16_t(h.byte24 | h.eoj << 8); }
inline void dgSetSubCode(IioPktHdr& h, uint16_t v) {
    h.byte24 = uint8_t(v);
    h.eoj = uint8_t(v >> 8);
}

class DgramChannel {
public:
    DgramChannel(uint16_t socket, const std::string& name, uint32_t id, uint32_t max_size);
    virtual ~DgramChannel();
    DgramChannel(const DgramChannel&) = delete;
    DgramChannel& operator=(const DgramChannel&) = delete;

    // Takes a packet from the printer: the packet to send back at once, or null when the
    // channel keeps it on one of its queues.
    virtual Packet* ProcessPacket(Packet* packet) = 0;
    // The data of a packet went to a reader: the packet to send back, or null when kept.
    virtual Packet* FinishReceiveData(Packet* packet) = 0;
    virtual uint16_t getNumberOfHeaders() = 0;
    // Ends the exchange of a closing handle.
    virtual void discardData() { sendsTracked = false; }
    virtual void trackSends() {}

    bool needsService() const {
        return (!writes.empty() && !credits.empty()) ||
               (!reads.empty() && !data.empty() && !waitingForBuffer);
    }

    std::deque<Irp*> reads;        // "Irp Read Requests -- get inbound data from periph"
    std::deque<Irp*> writes;       // "Irp Write Requests -- send outbound data to periph"
    std::deque<Packet*> credits;   // "Packet Dg Credits -- send data to periph -- HD's or PD's"
    std::deque<Packet*> data;      // "Packet Dg Data -- receive data from periph -- Requests and Replies"
    bool waitingForBuffer = false;
    bool sendsTracked = false;
    uint16_t socket;
    std::string name;
    uint32_t id;
    bool enabled = true;
    uint32_t max_size;
    uint16_t headers = chan::kDatagramHeaders;
    uint16_t noBufferReads = 0, idlePasses = 0, refused = 0, traps = 0, spare16 = 0;
    uint32_t sent = 0, received = 0, bytesSent = 0, bytesReceived = 0;
    static int instances;

protected:
    // Turns a packet into a credit the card may fill: code 1, sub-code 1, no data.
    static void makeCredit(Packet* p);
    static Packet* refuse(Packet* p);
};

class PmlRequestDgramChannel : public DgramChannel {
public:
    explicit PmlRequestDgramChannel(uint32_t max_size);
    Packet* ProcessPacket(Packet* packet) override;
    Packet* FinishReceiveData(Packet* packet) override;
    uint16_t getNumberOfHeaders() override { return headers; }
    void discardData() override;
    void trackSends() override;
    uint32_t outstanding = 0;
};

class PmlTrapDgramChannel : public DgramChannel {
public:
    explicit PmlTrapDgramChannel(uint32_t max_size);
    Packet* ProcessPacket(Packet* packet) override;
    Packet* FinishReceiveData(Packet* packet) override;
    uint16_t getNumberOfHeaders() override { return headers; }
};

class XipGeneralDgramChannel : public DgramChannel {
public:
    XipGeneralDgramChannel(uint16_t socket, uint32_t max_size);
    Packet* ProcessPacket(Packet* packet) override;
    Packet* FinishReceiveData(Packet* packet) override;
    uint16_t getNumberOfHeaders() override { return headers; }
};

class DgramMap {
public:
    // False when the channel's slot is taken (the channel is then freed).
    bool addChannel(std::unique_ptr<DgramChannel> channel);
    DgramChannel* findChannel(uint32_t id) const;
    DgramChannel* findChannelBySocket(uint16_t socket) const;
    DgramChannel* findChannel(const Packet& packet, uint16_t interfaceVersion) const;
    const std::vector<DgramChannel*>& channels() const { return order_; }
    bool empty() const { return order_.empty(); }

private:
    std::unique_ptr<DgramChannel>* slotOf(uint32_t id);
    std::unique_ptr<DgramChannel> xipControl_;
    std::array<std::unique_ptr<DgramChannel>, chan::kXipLast - chan::kXipFirst + 1> xip_;
    std::unique_ptr<DgramChannel> pmlRequest_, pmlTrap_;
    std::vector<DgramChannel*> order_;
};

// The pool of datagram buffers handed to readers.
class DgramBufferPool {
public:
    static constexpr uint32_t kBufferBytes = chan::kDatagramMax;
    static constexpr size_t kBuffers = 16;
    uint8_t* get();
    void put(uint8_t* buffer);
    ~DgramBufferPool();

private:
    std::vector<uint8_t*> free_;
    size_t made_ = 0;
};

// The datagram channels' state, under their own lock: service tasks queue requests and give
// buffers back (from any task), the backplane task pairs them with the printer's packets.
// Lock order: the lock is never held while another channel object's lock or the channel
// device's lock is taken; answers reach the device after it is released.
class DatagramChannels {
public:
    DatagramChannels(IioMgr& mgr, Transport* transport) : mgr_(mgr), transport_(transport) {}
    ~DatagramChannels();
    DatagramChannels(const DatagramChannels&) = delete;
    DatagramChannels& operator=(const DatagramChannels&) = delete;

    Irp* handleIrp(Irp* irp);
    // A printer packet of class 4 or 5 (backplane task).
    void printerPacket(Packet* p);
    void service();
    // Gives the printer back every queued packet of class cls (all sockets for 0).
    void reclaim(uint16_t socket, uint8_t cls);
    // A datagram buffer back (a network buffer built on it went): reads waiting for one go on.
    void freeBuffer(uint8_t* buffer);
    // Channel mapping (iio_mapping.cpp): the descriptors written; the device registration.
    uint8_t map(uint16_t number, uint16_t min, uint16_t max, uint8_t* descriptors);
    void registerChannels(ChannelDevice* device);
    void unregisterChannels(ChannelDevice* device);
    // The table; written only by the backplane task, so that task reads it without the lock.
    const std::vector<DgramChannel*>& channels() const { return dgrams_.channels(); }
    void show() const;
    void takeAnswers(std::vector<Irp*>& out);
    // Every request still held is answered "channel gone": the link that was to serve it goes.
    void giveBackRequests();

private:
    void serviceChannel(DgramChannel* c);
    // A zero-copy datagram read: the pool buffer it got becomes a network buffer.
    void wrapDatagram(Irp* r);
    void answer(Irp* irp, uint32_t status);

    IioMgr& mgr_;
    Transport* transport_;
    mutable std::recursive_mutex mutex_;
    DgramMap dgrams_;
    DgramBufferPool pool_;
    std::deque<Irp*> closes_;    // datagram closes for the backplane task
    std::vector<Irp*> answers_;
};

}  // namespace printerlink
