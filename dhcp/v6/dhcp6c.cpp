// Task "tDhcp6c": Solicit, Advertise, Request and Reply, Renew and Rebind at T1 and T2,
// Release and Decline, or the Information-request exchange alone, on the LAN interface.
// Everything it learns goes to the configuration through its hooks.
#include "dhcp/v6/dhcp6c.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "dhcp/v6/dhcp6_wire.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/netcfg/link6_sockets.h"
#include "stack/netcfg/netcfg_ipv6.h"

using namespace dhcp6;

namespace {

constexpr int kDefaultPriority = 80, kDefaultStack = 10000;
// The IAIDs the client uses, one IA of each type. updateIas() skips an IA in a Reply that carries
// another number.
constexpr uint32_t kIaPd = 1, kIaNa = 2;
// Goes into the 16 bits after a delegated prefix, so a /48 gets 0x0064 in bits 48 to 63. A prefix
// longer than 48 bits would leave under 64 bits for the interface ID and is refused by
// prefixAddress().
constexpr uint16_t kSlaId = 100;
// The largest value, so std::min passes over it when the main loop looks for the earliest time; if
// nothing else is due, the loop waits without a limit.
constexpr int64_t kNever = INT64_MAX;
// The link-scope multicast group of DHCPv6 servers and relay agents. Messages go here even when
// they name one server, which is then picked out by its server ID.
const uint8_t kAllServers[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2};

struct Settings {
    std::string upstream, downstream;
    int clientPort = 546, serverPort = 547, priority = kDefaultPriority, stack = kDefaultStack;
    bool initialised = false;
};

struct Advert {
    std::vector<uint8_t> serverId;
    int preference = 0;
    Message message;
};

// One exchange in progress. The first event moves through INIT, Solicit and Request as the same
// object, begin() resetting its timing each time; Renew, Rebind, Release and Decline get events of
// their own.
struct Event {
    uint8_t state = 0;   // message type being exchanged; 0 INIT
    uint32_t xid = 0;
    std::vector<uint8_t> serverId;
    Rt rt;
    // All in ms. due is on the nowMs() clock and is what the main loop waits for; currentRt is the
    // last time-out, from which nextRt() derives the following one.
    int64_t currentRt = 0, start = 0, due = 0, firstRtEnd = 0;
    int timeouts = 0;
    std::vector<Ia> data;
    std::vector<Advert> adverts;
};

struct LeaseState {
    Lease lease;
    // The lifetimes in lease count from here, so it must be set whenever they are. leaseExpiry()
    // and the T1 calculation both rely on that.
    int64_t updated = 0;   // ms
    bool formed = false;   // a delegated prefix: the address made from it is on the interface
    uint8_t address[16] = {};
};

// The client's binding for one IA. due is the next step of the lifecycle: T1 while state is 0, T2
// while it is 1, and kNever once the Rebind is out.
struct IaState {
    uint16_t type = kOptIaNa;
    uint32_t iaid = 0, t1 = 0, t2 = 0;
    int state = 0;   // 0 ACTIVE, 1 RENEW, 2 REBIND
    int64_t due = kNever;
    std::vector<uint8_t> serverId;
    std::vector<LeaseState> leases;
};

struct Info {
    std::vector<std::vector<uint8_t>> dns, opt35;
    std::vector<std::string> domains;
    std::vector<uint8_t> fqdn;
};

// Held by the main loop except while it waits for input, and by the public calls that read or
// change this state. receiveReply() lets go of it for a moment in the middle of its work.
std::mutex g_lock;   // the client's state, its information and its events
Settings g_settings;
std::atomic<bool> g_running{false}, g_signal{false};
std::atomic<int> g_signalPort{0};
int g_options = 0;
std::string g_ifName;
std::vector<uint8_t> g_duid;
// A list because handlers append events while a reference or iterator to another event is in use;
// those stay valid. g_ias is a vector, so a pointer from findIa() must not be kept across an
// insertion or removal there.
std::list<Event> g_events;
std::vector<IaState> g_ias;
Info g_info;
int g_inbound = -1;
std::atomic<int> g_stopFd{-1};   // readable once a stop was asked for
SEM_ID g_stopSem = nullptr;

// Multiplies before dividing to keep the fraction of a second: 90 ticks at 60 per second give 1500
// ms, not 1000.
int64_t nowMs() { return int64_t(tick64Get() * 1000 / uint64_t(sysClkRateGet())); }
// Yields -1000 to 1000, the ten-thousandths that nextRt() takes for its -0.1 to +0.1.
int rand10k() { return std::rand() % 2001 - 1000; }
void log(const char* text) { kkprintf("dhcp6c: %s\n", text); }

// Masked to 24 bits because the header's transaction ID has three bytes; a wider value would not
// match the xid in the answer.
uint32_t newXid() { return uint32_t(std::rand()) & 0xffffff; }

std::vector<uint16_t> oro() {
    std::vector<uint16_t> o;
    if (g_options & DHCP6_OPT_DNS) o.push_back(kOptDns);
    if (g_options & DHCP6_OPT_DOMAINS) o.push_back(kOptDomains);
    if (g_options & DHCP6_OPT_35) o.push_back(kOpt35);
    if (g_options & DHCP6_OPT_FQDN) o.push_back(kOptFqdn);
    return o;
}

std::vector<uint8_t> fqdn() {
    char buffer[300] = {};
    // The buffer starts zeroed and the length is capped at 299, so the n + 1 bytes copied below
    // end in a zero and stay within its 300.
    getFqdndata(buffer);
    // The option's data is sent with its terminating zero byte (the root label).
    const size_t n = strnlen(buffer, sizeof buffer - 1);
    return std::vector<uint8_t>(buffer, buffer + n + 1);
}

// Builds the message from the event's present state and sends it once. The xid is left alone, so a
// retransmission matches an answer to any earlier copy. The caller holds g_lock.
void send(Event& e) {
    Outgoing m;
    m.type = e.state;
    m.xid = e.xid;
    m.clientId = g_duid;
    // These four are meant for the server that gave the lease or was chosen. Solicit and Rebind
    // leave the server ID out so that any server may answer.
    if (e.state == kRequest || e.state == kRenew || e.state == kRelease || e.state == kDecline)
        m.serverId = e.serverId;
    m.rapidCommit = e.state == kSolicit && (g_options & DHCP6_OPT_RAPID);
    // In hundredths of a second, as the option wants: 12 s after the start gives 1200. The field
    // has 16 bits, so from about 655 s on it stays at 65535 instead of wrapping round.
    const int64_t elapsed = e.timeouts == 0 && e.start == 0 ? 0 : (nowMs() - e.start) / 10;
    m.elapsed = uint16_t(elapsed > 0xffff ? 0xffff : elapsed);
    if (e.state != kRelease) m.oro = oro();
    m.ias = e.data;
    if ((g_options & DHCP6_OPT_FQDN) &&
        (e.state == kSolicit || e.state == kRequest || e.state == kRenew || e.state == kRelease))
        m.fqdn = fqdn();
    const std::vector<uint8_t> bytes = encode(m);
    // A failure is only logged; for a queued event the next time-out sends the message again.
    if (link6UdpSend(g_inbound, g_ifName.c_str(), kAllServers, g_settings.serverPort, bytes.data(),
                     int(bytes.size())) < 0)
        log("sendto failed");
}

// Starts a new exchange of the event in state with a new transaction id and sends it.
void begin(Event& e, uint8_t state) {
    e.state = state;
    // A new ID also cuts off late answers to the event's previous exchange, since the receive
    // functions match on it.
    e.xid = newXid();
    e.rt = rtFor(state);
    e.timeouts = 0;
    e.start = nowMs();
    // For a Solicit the random part is above zero, so the first time-out is not shorter than irt
    // and servers have that long to answer.
    e.currentRt = nextRt(e.rt, 0, true, state == kSolicit, rand10k());
    e.due = e.start + e.currentRt;
    if (state == kSolicit) e.firstRtEnd = e.due;
    // send() takes start 0 with no time-outs as "not yet sent". The real start is put back right
    // after it, or later elapsed times would count from the clock's zero.
    e.start = 0;   // the first transmission carries elapsed time 0
    send(e);
    e.start = nowMs();
}

// The IAs hold no leases, so the server is asked for whatever it offers. Without the PD_NA option
// the list is empty, which receiveAdvertise() takes to mean that no addresses are wanted.
std::vector<Ia> configuredIas() {
    std::vector<Ia> ias;
    if (g_options & DHCP6_OPT_PD_NA) {
        Ia pd;
        pd.type = kOptIaPd;
        pd.iaid = kIaPd;
        Ia na;
        na.type = kOptIaNa;
        na.iaid = kIaNa;
        ias.push_back(pd);
        ias.push_back(na);
    }
    return ias;
}

IaState* findIa(uint16_t type, uint32_t iaid) {
    for (IaState& s : g_ias)
        if (s.type == type && s.iaid == iaid) return &s;
    return nullptr;
}

dhcp6AddrRecord record(const Lease& l) {
    dhcp6AddrRecord r{};
    r.preferred = l.preferred;
    r.valid = l.valid;
    std::memcpy(r.address, l.address, 16);
    return r;
}

const char* prefixInterface() {
    return g_settings.downstream.empty() ? g_ifName.c_str() : g_settings.downstream.c_str();
}

// A new delegated prefix gives the prefix interface an address: the prefix, the SLA-ID, and
// the interface ID of its link-local address.
void formPrefixAddress(LeaseState& l) {
    // The link-local address carries the interface ID in its last 8 bytes, hence the + 8 below. On
    // a failure the prefix is still kept as a lease, just with formed left false.
    uint8_t linkLocal[16] = {};
    if (netcfgIpv6LinkLocal(prefixInterface(), linkLocal) == 0) return log("no interface ID for the prefix");
    if (!prefixAddress(l.lease.address, l.lease.prefixLength, kSlaId, linkLocal + 8, l.address))
        return log("assumption failure on the length of interface ID");
    // Kept for as long as the prefix: the prefix's expiry and removal delete it.
    if (netcfgIpv6Address(prefixInterface(), l.address, 64, 1, kInfinite, kInfinite) != 0)
        return log("failed to add an address from the prefix");
    l.formed = true;
}

// Acts only on an address that formPrefixAddress() did add, and clears the mark, so a second call
// does nothing.
void dropPrefixAddress(LeaseState& l) {
    if (l.formed) netcfgIpv6Address(prefixInterface(), l.address, 64, 0, 0, 0);
    l.formed = false;
}

// Takes the address off the interface first, since that needs the lease, then erases it. Later
// leases move down by one, so a caller that removes several walks from the end.
void removeLease(IaState& s, size_t k) {
    if (s.type == kOptIaNa) tcpDhcp6RemoveAddress(record(s.leases[k].lease));
    else dropPrefixAddress(s.leases[k]);
    s.leases.erase(s.leases.begin() + long(k));
}

int64_t leaseExpiry(const LeaseState& l) {
    return l.lease.valid == kInfinite ? kNever : l.updated + int64_t(l.lease.valid) * 1000;
}

// Merges the leases of a Reply into those held, matching on the address alone. A held lease that
// the Reply does not mention keeps its old lifetimes and update time and runs out by itself.
void updateLeases(IaState& s, const Ia& ia) {
    const int64_t now = nowMs();
    for (const Lease& l : ia.leases) {
        // A preferred lifetime longer than the valid one is invalid, so the entry is skipped and a
        // lease already held is left as it was.
        if (l.preferred > l.valid) continue;
        size_t k = 0;
        while (k < s.leases.size() && std::memcmp(s.leases[k].lease.address, l.address, 16) != 0) ++k;
        if (k == s.leases.size()) {
            if (l.valid == 0) continue;
            // An address that the hook turns down is not stored, so it is neither renewed nor
            // released later.
            if (s.type == kOptIaNa && tcpDhcp6AddAddress(record(l)) != 0) continue;
            LeaseState fresh;
            fresh.lease = l;
            fresh.updated = now;
            if (s.type == kOptIaPd) formPrefixAddress(fresh);
            s.leases.push_back(fresh);
            continue;
        }
        // Stored before the test for zero, so the record given to the removal hook carries the new
        // lifetimes. A valid lifetime of 0 is how a server withdraws a lease.
        s.leases[k].lease.preferred = l.preferred;
        s.leases[k].lease.valid = l.valid;
        s.leases[k].updated = now;
        if (l.valid == 0) removeLease(s, k);
        else if (s.type == kOptIaNa) tcpDhcp6RenewAddress(record(l));
    }
}

void reestablish(IaState& s);

// Applies the IAs of one type from a Reply. receiveReply() calls it twice, prefixes before the
// configuration is saved and addresses after. exchange is the message type that was answered.
void updateIas(const Message& m, uint16_t type, uint8_t exchange) {
    for (const Ia& ia : m.ias) {
        if (ia.type != type) continue;
        if (ia.iaid != (type == kOptIaPd ? kIaPd : kIaNa) || !(g_options & DHCP6_OPT_PD_NA)) continue;
        if (!iaAcceptable(ia.t1, ia.t2)) continue;
        IaState* s = findIa(type, ia.iaid);
        if (!s) {
            g_ias.push_back(IaState{});
            s = &g_ias.back();
            s->type = type;
            s->iaid = ia.iaid;
        }
        // Replaced on each Reply, so when a different server answers a Rebind, the next Renew goes
        // to that one.
        s->serverId = m.serverId;
        updateLeases(*s, ia);
        bool noBinding = false;
        for (uint16_t st : ia.status) noBinding |= st == kNoBinding;
        // The server no longer knows the binding, so it is asked for again with a Request. The
        // IA's own timers stay untouched until the Reply to that Request sets them.
        if (noBinding && (exchange == kRenew || exchange == kRebind)) {
            reestablish(*s);
            continue;
        }
        // An IA without leases has nothing to renew, so it goes together with its timer. s dangles
        // after the erase, hence the continue.
        if (s->leases.empty()) {
            for (size_t k = 0; k < g_ias.size(); ++k)
                if (&g_ias[k] == s) g_ias.erase(g_ias.begin() + long(k));
            continue;
        }
        // Infinite counts only when no lease has a finite lifetime. With one infinite lease and
        // one of 3600 s received 600 s ago and missing from this Reply, the result is 3000.
        int64_t shortest = -1;
        const int64_t now = nowMs();
        for (const LeaseState& l : s->leases) {
            if (l.lease.preferred == kInfinite) {
                if (shortest < 0) shortest = kInfinite;
                continue;
            }
            int64_t left = int64_t(l.lease.preferred) - (now - l.updated) / 1000;
            if (left < 0) left = 0;
            if (shortest < 0 || shortest == kInfinite || left < shortest) shortest = left;
        }
        const Times t = iaTimes(ia.t1, ia.t2, shortest);
        s->t1 = t.t1;
        s->t2 = t.t2;
        // Back to ACTIVE, whichever exchange the Reply ended, with T1 counted afresh from now.
        s->state = 0;
        s->due = t.t1 == kInfinite ? kNever : now + int64_t(t.t1) * 1000;
    }
}

// The IA as a Renew or Rebind carries it: the leases held, with their lifetimes as last received
// rather than what is left of them.
Ia iaData(const IaState& s) {
    Ia ia;
    ia.type = s.type;
    ia.iaid = s.iaid;
    for (const LeaseState& l : s.leases) ia.leases.push_back(l.lease);
    return ia;
}

// Asks the same server for the IA under the same IAID but with no leases listed. It may run while
// receiveReply() still holds a reference to the answered event, which the list allows.
void reestablish(IaState& s) {
    Event e;
    e.serverId = s.serverId;
    Ia ia;
    ia.type = s.type;
    ia.iaid = s.iaid;
    e.data.push_back(ia);
    g_events.push_back(e);
    begin(g_events.back(), kRequest);
}

// Called when T1 or T2 comes. The first call sends a Renew to the IA's server, the second a Rebind
// to any server. If that is not answered either, the leases end at their valid lifetimes.
void iaTimeout(IaState& s) {
    const int64_t now = nowMs();
    Event e;
    e.data.push_back(iaData(s));
    if (s.state == 0) {
        s.state = 1;
        e.serverId = s.serverId;
        g_events.push_back(e);
        begin(g_events.back(), kRenew);
        // T1 has just passed, so only the difference is left: with T1 1800 and T2 2880 the Rebind
        // is due 1080 s from now.
        s.due = s.t2 == kInfinite ? kNever : now + (int64_t(s.t2) - int64_t(s.t1)) * 1000;
    } else if (s.state == 1) {
        s.state = 2;
        s.serverId.clear();
        s.due = kNever;
        // A Renew still under way gives way to the Rebind.
        for (auto it = g_events.begin(); it != g_events.end();)
            it = it->state == kRenew ? g_events.erase(it) : std::next(it);
        g_events.push_back(e);
        begin(g_events.back(), kRebind);
    } else {
        log("invalid IA state");
        s.due = kNever;
    }
}

// Moves the event on or sends its message again. It may erase the event, so the caller must fetch
// the next iterator first.
void eventTimeout(std::list<Event>::iterator it) {
    Event& e = *it;
    ++e.timeouts;
    // begin() made the first transmission with the count at 0, so an mrc of 5 means five
    // transmissions: that one and four repeats. The fifth time-out ends the exchange.
    if (e.rt.mrc && e.timeouts >= e.rt.mrc) {
        g_events.erase(it);
        return;
    }
    switch (e.state) {
    // The random start delay is over; the options decide between asking for information alone and
    // asking for addresses.
    case 0:
        if (g_options & DHCP6_OPT_INFO_ONLY) {
            begin(e, kInfoRequest);
        } else {
            e.data = configuredIas();
            begin(e, kSolicit);
        }
        return;
    case kSolicit:
        if (!e.adverts.empty()) {
            // Strictly greater, so among equal preferences the server that answered first wins.
            // best points into adverts, which is why they are cleared only after its server ID has
            // been copied.
            const Advert* best = &e.adverts[0];
            for (const Advert& a : e.adverts)
                if (a.preference > best->preference) best = &a;
            e.serverId = best->serverId;
            e.data = configuredIas();
            begin(e, kRequest);
            e.adverts.clear();
            return;
        }
        break;
    case kRenew:
    case kRebind:
        if (e.data.empty()) {
            g_events.erase(it);
            return;
        }
        break;
    default:
        break;
    }
    // Builds on the last time-out, so the gaps grow until mrt, if there is one, holds them.
    e.currentRt = nextRt(e.rt, e.currentRt, false, false, rand10k());
    e.due = nowMs() + e.currentRt;
    send(e);
}

// An answer must name its server and echo this client's DUID; others on the link share the port
// and could use the same xid.
bool ours(const Message& m) { return !m.serverId.empty() && m.clientId == g_duid; }

// Collects offers for a Solicit; the choice among them is made in eventTimeout(). An offer that
// arrives after the first time-out waits for the end of the current one.
void receiveAdvertise(const Message& m) {
    for (Event& e : g_events) {
        if (e.state != kSolicit || e.xid != m.xid || !ours(m)) continue;
        // A server without addresses is no use when IAs were asked for. With no IAs in the Solicit
        // the offer still counts.
        for (uint16_t st : m.status)
            if (st == kNoAddrsAvail && !e.data.empty()) return;
        // A repeated Solicit makes a server answer again; only its first offer is kept.
        for (const Advert& a : e.adverts)
            if (a.serverId == m.serverId) return;
        e.adverts.push_back(Advert{m.serverId, m.preference, m});
        // 255 is the highest preference and means that the client need not wait for other servers.
        // The new xid of the Request makes their later offers go unmatched.
        if (m.preference == 255) {
            e.serverId = m.serverId;
            e.data = configuredIas();
            e.adverts.clear();
            begin(e, kRequest);
        } else if (e.adverts.size() == 1 && e.timeouts == 0) {
            // Selection happens at the end of the first RT.
            e.due = e.firstRtEnd;
        }
        return;
    }
}

// Must be entered with g_lock held and returns with it held, although it is released around the
// save. The caller's lock_guard depends on that.
void receiveReply(const Message& m) {
    for (auto it = g_events.begin(); it != g_events.end(); ++it) {
        Event& e = *it;
        if (e.xid != m.xid) continue;
        // A Reply to a Solicit counts only if rapid commit was both asked for and granted;
        // otherwise the Solicit goes on.
        const bool accepted = e.state == kInfoRequest || e.state == kRequest || e.state == kRenew ||
                              e.state == kRebind || e.state == kRelease ||
                              (e.state == kSolicit && (g_options & DHCP6_OPT_RAPID) && m.rapidCommit);
        if (!accepted || !ours(m)) return;
        // Each item is replaced only when the Reply brings it, so a Reply without DNS servers
        // leaves the known ones in place. 256 bytes is what dh6cInfoGet() can hand out.
        if (m.hasFqdn && !m.fqdn.empty() && m.fqdn.size() <= 256) g_info.fqdn = m.fqdn;
        if (!m.dns.empty()) g_info.dns = m.dns;
        if (!m.domains.empty()) g_info.domains = m.domains;
        if (!m.opt35.empty()) g_info.opt35 = m.opt35;
        // Copied because the event should not be relied on once the lock has been released.
        const uint8_t exchange = e.state;
        if (exchange != kRelease) updateIas(m, kOptIaPd, exchange);
        // The configuration is saved without the client's lock: it may wait for a session.
        g_lock.unlock();
        const int saved = tcpDhcp6SaveConfiguration();
        g_lock.lock();
        if (saved < 0) {
            log("clien6_recvreply: failed to save configuration");
            g_events.erase(it);
            return;
        }
        if (exchange != kRelease) updateIas(m, kOptIaNa, exchange);
        // Looked up again by xid, since other tasks may have added events during the save. A
        // Request queued by reestablish() has a different xid and stays.
        for (auto j = g_events.begin(); j != g_events.end(); ++j)
            if (j->xid == m.xid) {
                g_events.erase(j);
                break;
            }
        return;
    }
}

void receive() {
    Link6Input in;
    // Four bytes are the message type and the transaction ID; anything shorter has no complete
    // header.
    if (link6Recv(g_inbound, &in) < 4) return;
    const unsigned index = netcfgIfIndex(g_ifName.c_str());
    // An index of 0 on either side means that the interface is not known, and the message is then
    // let through.
    if (in.ifIndex && index && in.ifIndex != index) return;
    Message m;
    if (!decode(in.data, in.length, m)) return log("undecodable message");

    if (m.type == kAdvertise) receiveAdvertise(m);
    else if (m.type == kReply) receiveReply(m);
}

// An exchange for the IA's marked addresses (Release or Decline), sent at once.
int markedExchange(uint8_t state, uint32_t iaid, int (*marked)(const uint8_t*)) {
    // Runs in the task of the public call, under g_lock. The event it queues is repeated by the
    // main loop until it is answered or runs out of tries.
    IaState* s = findIa(kOptIaNa, iaid);
    if (!s) return -1;
    Event e;
    e.serverId = s->serverId;
    Ia ia;
    ia.type = kOptIaNa;
    ia.iaid = iaid;
    for (const LeaseState& l : s->leases)
        if (marked(l.lease.address)) ia.leases.push_back(l.lease);
    // Nothing marked is a success, not an error: no message is sent and the result is 0.
    if (ia.leases.empty()) return 0;
    e.data.push_back(ia);
    g_events.push_back(e);
    begin(g_events.back(), state);
    if (state == kDecline) {
        // A declined address is the client's no more.
        for (size_t k = s->leases.size(); k-- > 0;)
            if (marked(s->leases[k].lease.address)) s->leases.erase(s->leases.begin() + long(k));
    }
    return 0;
}

// Last act of the task: sends one Release for each IA that has addresses to give back. No event is
// queued, so these are not repeated; the socket is closed right after.
void releaseAll() {
    for (IaState& s : g_ias) {
        for (LeaseState& l : s.leases) dropPrefixAddress(l);
        Event e;
        e.serverId = s.serverId;
        Ia ia = iaData(s);
        // iaData() is used for the type and IAID; the leases are then limited to those that the
        // hook wants released.
        ia.leases.clear();
        for (const LeaseState& l : s.leases)
            if (tcpDhcp6IsReleaseAddress(l.lease.address)) ia.leases.push_back(l.lease);
        if (ia.leases.empty()) continue;
        e.data.push_back(ia);
        e.state = kRelease;
        e.xid = newXid();
        send(e);
    }
    g_ias.clear();
    g_events.clear();
    g_info = Info{};
}

int mainLoop(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
             intptr_t, intptr_t) {
    std::srand(unsigned(nowMs() ^ uint64_t(taskIdSelf())));
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    int port = 0;
    // Port 0 lets the system choose. dhcp6cStop() sends a datagram to this loopback port to wake
    // the task from its wait.
    const int signalFd = link6UdpOpen(kLoopback, 0, &port);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_inbound = link6UdpOpen(nullptr, g_settings.clientPort, nullptr);
        dhcp6Duid d{0, nullptr};
        if (tcpDhcp6GetDUID(&d) == 0 && d.length > 0 && d.bytes) g_duid.assign(d.bytes, d.bytes + d.length);
        // The hook's bytes belong to this function once returned, and assign() has copied them. A
        // null pointer is fine here.
        std::free(d.bytes);
        if (g_duid.empty()) {
            uint8_t mac[6] = {};
            netcfgIpv6LinkState(g_ifName.c_str(), mac);
            // The fallback is a link-layer DUID: type 3, hardware type 1 (Ethernet), then the six
            // MAC bytes, ten bytes in all.
            g_duid = {0, 3, 0, 1};
            g_duid.insert(g_duid.end(), mac, mac + 6);
        }
        if (signalFd < 0 || g_inbound < 0) log("failed to open the sockets");
        g_signalPort = port;
        g_stopFd = signalFd;
        Event init;
        // A random delay of 0 to 999 ms, so that clients powered up together do not all send at
        // once.
        init.due = nowMs() + std::rand() % 1000;
        init.rt = Rt{1000, 0, 0};
        g_events.push_back(init);
    }
    while (signalFd >= 0 && g_inbound >= 0) {
        // Catches a stop whose datagram did not arrive, or that came before the socket was open.
        if (g_signal) break;
        int64_t due = kNever;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            for (const Event& e : g_events) due = std::min(due, e.due);
            for (const IaState& s : g_ias) {
                due = std::min(due, s.due);
                for (const LeaseState& l : s.leases) due = std::min(due, leaseExpiry(l));
            }
        }
        // -1 means wait without limit and passes through the std::min below. Other waits are cut
        // to an hour so that they fit an int: a 30-day lease is 2592000000 ms, over the 2147483647
        // an int holds. Waking early does no harm, as the due times are worked out again.
        const int64_t wait = due == kNever ? -1 : std::max<int64_t>(0, due - nowMs());
        const int fds[2] = {signalFd, g_inbound};
        const int ready = link6Wait(fds, 2, int(std::min<int64_t>(wait, 3600000)));
        if (ready < 0) {
            log("select failed");
            break;
        }
        // Taken only after the wait, so the public calls are not held up while the task sleeps.
        std::lock_guard<std::mutex> hold(g_lock);
        if (ready & 1) {
            log("tDhcp6c is shutting down ...");
            Link6Input in;
            link6Recv(signalFd, &in);
            g_signal = true;
            break;
        }
        const int64_t now = nowMs();
        for (auto it = g_events.begin(); it != g_events.end();) {
            // Fetched first because eventTimeout() may erase the current event; it erases no
            // other.
            auto next = std::next(it);
            if (it->due <= now) eventTimeout(it);
            it = next;
        }
        for (size_t k = 0; k < g_ias.size(); ++k) {
            IaState& s = g_ias[k];
            // Expired leases go before the timer is looked at, so a Renew sent in the same pass
            // does not ask for them.
            for (size_t j = s.leases.size(); j-- > 0;)
                if (leaseExpiry(s.leases[j]) <= now) removeLease(s, j);
            if (s.due <= now) iaTimeout(s);
        }
        if (ready & 2) receive();
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        releaseAll();
        link6Close(g_inbound);
        g_inbound = -1;
        g_duid.clear();
    }
    // Withdrawn before the socket is closed, so that dhcp6cStopSocket() does not hand out a closed
    // descriptor.
    g_stopFd = -1;
    link6Close(signalFd);
    g_signalPort = 0;
    g_running = false;
    g_signal = false;
    // A further start needs dhcp6cLibInit() again.
    g_settings.initialised = false;
    if (g_stopSem) semGive(g_stopSem);
    return 0;
}

}  // namespace

extern "C" {

// Sets what the next start will use; a 0 for a port, the priority or the stack size keeps the
// default, and a null name becomes empty. A second call fails until the task has ended or
// dhcp6cLibReset() was called.
int dhcp6cLibInit(const char* upstream, const char* downstream, int clientPort, int serverPort,
                  int priority, int stackSize) {
    if (g_settings.initialised) {
        log("dhcp6cLibInit() has been initialized already.");
        errnoSet(0x45);
        return -1;
    }
    if (priority >= 256) {
        kkprintf("Priority specified %d out of range\n", priority);
        return -1;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_settings = Settings{};
    g_settings.upstream = upstream ? upstream : "";
    g_settings.downstream = downstream ? downstream : "";
    if (clientPort) g_settings.clientPort = clientPort;
    if (serverPort) g_settings.serverPort = serverPort;
    if (priority) g_settings.priority = priority;
    if (stackSize) g_settings.stack = stackSize;
    g_info = Info{};
    g_settings.initialised = true;
    return 0;
}

// Only permits a new dhcp6cLibInit(); a running task is not stopped.
void dhcp6cLibReset(void) { g_settings.initialised = false; }

int dhcp6cRunning(void) { return g_running ? 1 : 0; }

int dhcp6cStopSocket(void) { return g_stopFd.load(); }

int dhcp6c(const char* name, int options, int) {
    if ((!name || !*name) && options == 0) {
        log("usage: dhcp6c (\"uplinkIfName\", option, logLevel)");
        return -1;
    }
    if (!g_settings.initialised) return log("dhcp6c has not been initialized."), -1;
    if (g_running) return log("dhcp6c is running already."), -1;
    if (taskNameToId("tDhcp6c") > 0) return log("dhcp6c: tDhcp6c already spawned"), -1;
    if (!name || std::strlen(name) >= 16) return log("dhcp6s: ifname too long."), -1;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_ifName = name;
        g_options = options;
        g_duid.clear();
        g_events.clear();
        g_ias.clear();
    }
    // Created once and kept for later runs.
    if (!g_stopSem) g_stopSem = semBCreate(0, 0);
    g_signal = false;
    // Set before the spawn: the new task may run at once, and if it ended early, a later
    // assignment here would overwrite its false and leave the client marked as running.
    g_running = true;
    if (taskSpawn("tDhcp6c", g_settings.priority, 0, g_settings.stack, mainLoop, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 0) <= 0) {
        g_running = false;
        kkprintf("dhcp6c: taskSpawn() failed.(errno = %x)\n", unsigned(errnoGet()));
        return -1;
    }
    return 0;
}

// Must not hold g_lock, which the task needs in order to finish. Returns 0 even when the wait ran
// out, so dhcp6cRunning() tells whether the task has really ended.
int dhcp6cStop(void) {
    if (!g_running) return -1;
    g_signal = true;
    const int port = g_signalPort.load();
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Sent twice because a datagram may be lost. A port of 0 means that the task has no socket
    // yet; it then sees g_signal at its next turn.
    for (int k = 0; k < 2 && port; ++k) {
        const int fd = link6UdpOpen(nullptr, 0, nullptr);
        if (fd >= 0) link6UdpSend(fd, nullptr, kLoopback, port, "stop", 4);
        link6Close(fd);
    }
    // Bounded: a client that cannot be told still ends at its next wake-up.
    if (semTake(g_stopSem, 10 * sysClkRateGet()) != 0) log("semTake() on dhcp6c_stop_sem_id failed");
    // The task gives the semaphore as its last step; a start right after the stop (a change
    // of policy, a restart in information-only mode) needs its name gone.
    for (int t = 0; t < sysClkRateGet() && taskNameToId("tDhcp6c") > 0; ++t) taskDelay(1);
    return 0;
}

// Returns the number of buffers filled, or -1. The caller must provide 16 bytes for an address or
// prefix, 256 for a domain or lifetime text and 257 for the FQDN.
int dh6cInfoGet(int kind, char** buffers, int count) {
    if (count <= 0 || !buffers) return log("Buffer privided has zero size"), -1;
    std::lock_guard<std::mutex> hold(g_lock);
    int filled = 0;
    switch (kind) {
    case DH6_INFO_DNS:
    case DH6_INFO_35: {
        const auto& list = kind == DH6_INFO_DNS ? g_info.dns : g_info.opt35;
        for (const auto& a : list) {
            if (filled == count) break;
            std::memcpy(buffers[filled++], a.data(), 16);
        }
        return filled;
    }
    case DH6_INFO_DOMAINS:
        for (const auto& d : g_info.domains) {
            if (filled == count) break;
            std::snprintf(buffers[filled++], 256, "%s", d.c_str());
        }
        return filled;
    case DH6_INFO_PREFIXES:
        for (const IaState& s : g_ias) {
            if (s.type != kOptIaPd) continue;
            for (const LeaseState& l : s.leases) {
                // Each prefix takes two buffers, its bytes and a text with length and lifetimes,
                // and is never half given: with a count of 5, two prefixes fill four. The
                // lifetimes are those last received, not what is left.
                if (filled + 2 > count) return filled;
                std::memcpy(buffers[filled++], l.lease.address, 16);
                std::snprintf(buffers[filled++], 256, "%d %u %u", l.lease.prefixLength,
                              unsigned(l.lease.preferred), unsigned(l.lease.valid));
            }
        }
        return filled;
    case DH6_INFO_FQDN:
        // One byte more than the 256 copied at most, so the data is followed by a zero.
        std::memset(buffers[0], 0, 257);
        if (g_info.fqdn.empty()) return 0;   // an empty vector has no storage to copy from
        std::memcpy(buffers[0], g_info.fqdn.data(), std::min<size_t>(g_info.fqdn.size(), 256));
        return 1;
    default:
        log("Wrong type specified");
        return -1;
    }
}

// Gives back the addresses that the release hook marks. 0 also covers the case where none is
// marked. The leases stay in the IA here, unlike after a Decline.
int release_ia_by_id(const char* name, int type, uint32_t iaid) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_running || !name || g_ifName != name) return log("release_ia_by_id: ifp not found"), -1;
    if (type != DHCP6_IA_NA || iaid != kIaNa) return log("release_ia_by_id: iac not found"), -1;
    if (!findIa(kOptIaNa, iaid)) return log("release_ia_by_id: ia not found"), -1;
    return markedExchange(kRelease, iaid, tcpDhcp6IsReleaseAddress);
}

int decline_ia_by_id(const char* name, int type, uint32_t iaid) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_running || !name || g_ifName != name) return log("decline_ia_by_id: ifp not found"), -1;
    if (type != DHCP6_IA_NA || iaid != kIaNa) return log("decline_ia_by_id: iac not found"), -1;
    if (!findIa(kOptIaNa, iaid)) return log("decline_ia_by_id: ia not found"), -1;
    if (markedExchange(kDecline, iaid, tcpDhcp6IsDeclineAddress) != 0)
        return log("decline_ia_by_id: decline_ia failed"), -1;
    return 0;
}

}  // extern "C"
