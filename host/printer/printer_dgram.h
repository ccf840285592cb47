// The printer's datagram engine and PML agent: it lends the card credits on the PML socket,
// answers the requests the card sends in them from its PML agent, and raises traps for the
// objects the card registered.
// Included by the printer's parts (host/printer) only; the host and tests use printer_sim.h.
//
// Lock order: the rings call in with their lock held (everything under "called by the
// rings"); the control side calls in with no lock. With the datagram lock held, only the
// control state (violations, the profile) is called; never the rings, nor the streams.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/printer/printer_control_state.h"
#include "host/printer/printer_pml.h"
#include "host/printer/printer_records.h"

namespace printer {

class Datagrams {
public:
    // The PML objects: printer/pml-objects of the state folder when it holds them, else the
    // built-in table.
    explicit Datagrams(Control& control);
    Datagrams(const Datagrams&) = delete;
    Datagrams& operator=(const Datagrams&) = delete;

    // ---- called by the rings ----
    // The card's answer to the datagram mapping request: how many credits of what size.
    void noteMapping(const std::vector<uint8_t>& reply);
    // Credits up to what the mapping asked for (only while the link lends buffers).
    void postCredits(Packets* out);
    // A datagram packet came back: a trap's acknowledgement, or a credit with or without a
    // PML request in it (the answer goes into out).
    void reply(const PacketHeader& h, const Lent& lent, const std::vector<uint8_t>& data, Packets* out);
    // The trap of a registered object, counted as sent; none when the card has not registered it.
    std::optional<Outgoing> trap(const Oid& oid);
    // The link restarts: the mapping, the credits and the registrations were the old card's.
    void reset();

    // ---- the control side ----
    std::optional<PmlObject> pmlGet(const Oid& oid) const;
    bool pmlSet(const Oid& oid, const PmlObject& object);
    std::vector<std::pair<Oid, PmlObject>> pmlDump(const Oid& prefix) const;
    std::set<Oid> pmlRegisteredTraps() const;
    void pmlStickNextAt(const Oid& oid);
    DgramInfo info() const;
    bool waitTrapsAcked(uint64_t count, std::chrono::milliseconds timeout);

private:
    // A data packet on the PML socket, in a buffer of at least the mapped datagram size.
    Outgoing pmlData(uint8_t cls, uint16_t sub, std::vector<uint8_t> data, const char* what) const;

    Control& control_;
    mutable std::mutex mutex_;
    std::condition_variable acked_;   // the card acknowledged a trap
    PmlAgent pml_;
    DgramInfo dgram_;
};

}  // namespace printer
