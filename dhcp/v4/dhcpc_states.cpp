// The handlers of the DHCPv4 client's lease states, the hand-over of a lease to the manager
// and the giving back of a lease.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/pellbox_keys.h"
#include "config/syslog/syslog.h"
#include "dhcp/v4/dhcpc_private.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "stack/sockets/sockets.h"

namespace dhcpc {
namespace {

constexpr uint32_t kWarnNaks = 0x55, kWarnUnsuitable = 0x57, kWarnShortLease = 0x58,
                   kWarnNoAnswer = 0x5c, kWarnDeclined = 0x5f;
// This is passed as the second argument of each tcpSyslogFormatC call that decodeCurrent makes for
// a timer correction.
constexpr int kSyslogDhcp = 40;
// Seconds, so eight hours. stBound honours a forced renewal only when strictly more than this has
// passed since the last one: after one at 1000, a request at 29800 is passed over and one at 29801
// is taken.
constexpr uint32_t kForcedRenewGap = 28800;

bool user(const Event& e) { return e.source == SRC_USER; }
bool timeout(const Event& e) { return e.source == SRC_AUTO && e.type == EV_TIMEOUT; }
// Handlers read l.msg only after this has returned true, because it also rules out a null or empty
// buffer.
bool message(const Event& e, const DhcpLease& l) {
    return e.source == SRC_AUTO && e.type == EV_MESSAGE && l.msg && l.msgLength > 0;
}

// Starts a new exchange. The id mixes the MAC, the clock, a random number and the record's
// address, so two runs are unlikely to share one. installFilter is handed the lease and therefore
// runs after l.xid has its new value.
void newXid(DhcpLease& l) {
    l.xid = dhcp4::transactionId(l.mac, nowSeconds() ^ uint32_t(std::rand()),
                                 uint32_t(reinterpret_cast<uintptr_t>(&l)));
    installFilter(l);
}

void refreshOptions(DhcpLease& l) {
    tcpDhcpSetOptions(&l);
    tcpDhcpUpdateOptionsField(&l);
}

uint32_t leased(const DhcpLease& l) { return l.param ? l.param->yiaddr : 0; }
// The subtraction is unsigned and stays right if the seconds counter wraps. Without a parameter
// record the result is 0, which looks like a fresh lease, so callers for whom that matters test
// l.param first.
uint32_t elapsed(const DhcpLease& l) { return l.param ? nowSeconds() - l.param->origin : 0; }
std::string dotted(uint32_t a) {
    char t[18];
    vx::inet_ntoa_b(vx::in_addr{a}, t);
    return t;
}

// Option 61 as the configurator set it, or an empty vector when none was set.
std::vector<uint8_t> clientId(const DhcpLease& l) {
    auto i = l.req.extra.find(61);
    return i == l.req.extra.end() ? std::vector<uint8_t>() : i->second;
}

// Builds the message for the lease's exchange and sends it as its kind is sent.
int send(DhcpLease& l, dhcp4::Build kind) {
    dhcp4::BuildArgs a;
    a.xid = l.xid;
    // The field has 16 bits, so the value wraps after 65535 seconds: 65540 is sent as 4. Repeated
    // DISCOVERs and REQUESTs leave l.start alone, so their count keeps growing through the
    // exchange.
    a.secs = uint16_t(nowSeconds() - l.start);
    a.htype = l.htype;
    a.hlen = l.hlen;
    std::memcpy(a.chaddr, l.mac, sizeof a.chaddr);
    a.request = &l.req;
    if (l.param) {
        a.serverId = l.param->serverId();
        a.requested = l.param->yiaddr;
    }
    // A DISCOVER asks for the address configured in l.requested, not for the one in a parameter
    // record that may still be held.
    if (kind == dhcp4::B_DISCOVER) a.requested = l.requested;
    // This is filled in for every kind; build decides whether the message carries it. A DISCOVER
    // or a REQUEST after an offer leaves the header field zero.
    a.ciaddr = leased(l);
    uint8_t msg[dhcp4::kMaxMessage];
    const int n = dhcp4::build(kind, a, msg, int(sizeof msg));
    if (n < 0) return -1;
    // Only a renewal goes straight to the server that gave the lease. A rebinding is broadcast
    // with the leased address as the last argument, the other kinds with 0, since the client may
    // not use an address yet.
    if (kind == dhcp4::B_RENEWING) return unicast(msg, n, a.serverId);
    return broadcast(l, msg, n, kind == dhcp4::B_REBINDING ? leased(l) : 0);
}

// The refused reply may not have decoded, so its address and server id can be 0. Both then fall
// back to the lease still held, which is why callers reset l.param only after this call.
void decline(DhcpLease& l, const dhcp4::Param& ack, bool inUse) {
    const uint32_t address = ack.yiaddr ? ack.yiaddr : leased(l);
    warn(kWarnDeclined, dotted(address).c_str());
    dhcp4::BuildArgs a;
    a.xid = l.xid;
    a.htype = l.htype;
    a.hlen = l.hlen;
    std::memcpy(a.chaddr, l.mac, sizeof a.chaddr);
    a.requested = address;
    a.serverId = ack.serverId() ? ack.serverId() : (l.param ? l.param->serverId() : 0);
    a.giaddr = ack.giaddr;
    a.clientId = clientId(l);
    char text[80];
    std::snprintf(text, sizeof text,
                  inUse ? "IP address (%s) is already in use." : "IP address (%s) doesn't match requested value.",
                  dotted(address).c_str());
    a.message = text;
    uint8_t msg[dhcp4::kMaxMessage];
    const int n = dhcp4::build(dhcp4::B_DECLINE, a, msg, int(sizeof msg));
    if (n > 0) broadcast(l, msg, n, 0);
}

// The current message decoded into p, with the manager's vendor options and the log lines of
// what the decoder corrected or ignored.
bool decodeCurrent(const DhcpLease& l, dhcp4::Param& p) {
    dhcp4::DecodeNotes notes;
    // A reply without DHCP's message type is acceptable as BOOTP only while
    // tcpAutoConfigEnabled(1) returns 0.
    const bool bootpOk = tcpAutoConfigEnabled(1) == 0;
    if (dhcp4::decode(l.msg, l.msgLength, p, bootpOk, &notes) != 0) return false;
    if (notes.ignoredOptions)
        kkprintf("dhcpc: %d option(s) of a reply did not fit and were ignored (last %u)\n",
                 notes.ignoredOptions, unsigned(notes.lastIgnored));
    // This must follow the successful decode: the decoder refuses a message shorter than
    // kOptionsAt, so the length passed here cannot be negative.
    tcpAutoConfigParseZJOptions(l.msg + dhcp4::kOptionsAt, l.msgLength - dhcp4::kOptionsAt, nullptr);
    if (notes.t1Adjusted)
        tcpSyslogFormatC(0, kSyslogDhcp, "adjustment of DHCP renewing (T1) time", nullptr, nullptr, nullptr);
    if (notes.t2Adjusted)
        tcpSyslogFormatC(0, kSyslogDhcp, "adjustment of DHCP rebinding (T2) time", nullptr, nullptr, nullptr);
    if (notes.bothAdjusted)
        tcpSyslogFormatC(0, kSyslogDhcp, "adjustment of DHCP renewing (T1) time or rebinding (T2) time",
                         nullptr, nullptr, nullptr);
    return true;
}

// Returns 0 when the option is absent or its length is not 4, and callers treat 0 as no server.
// The copy keeps network byte order and needs no alignment of the option's data.
uint32_t optionServer(const DhcpLease& l) {
    const uint8_t* o = dhcp4::pickupOption(l.msg, l.msgLength, dhcp4::TAG_SERVER_ID);
    uint32_t a = 0;
    if (o && o[1] == 4) std::memcpy(&a, o + 2, 4);
    return a;
}
// False also when tcpDhcpServerIP reports an error, so without a known server no reply matches.
bool fromConfiguredServer(uint32_t sid) {
    uint32_t a = 0;
    return tcpDhcpServerIP(&a) == 0 && a == sid;
}

// Hands the current parameters to the cache routine with operation 1; stInitReboot uses 0 and
// release uses 2. With no routine or no parameters there is nothing to hand over and the result is
// still 0.
int useParameter(DhcpLease& l) {
    if (lib().cache && l.param) {
        int length = l.ipLength;
        lib().cache(1, &l.param->origin, &length, l.param.get());
    }
    return 0;
}

// l.valid is changed under the library mutex here and in release, which reads and clears it in one
// step.
void setValid(DhcpLease& l, bool v) {
    std::lock_guard<std::mutex> lk(lib().mutex);
    l.valid = v;
}

// ---- the handlers ----

int stInit(DhcpLease& l, Event&) {
    // A timer left from the previous state must not fire into the new exchange, so it goes first.
    // After S_ERROR the handler stops here, with no timer and nothing sent.
    disarm(l);
    if (l.prev == S_ERROR) return R_WAIT;
    // l.prev tells how the client got here. These three states mean that a lease was lost or
    // refused, so the configured address is taken down. Handlers that want this set l.prev
    // accordingly before moving to S_INIT.
    if ((l.prev == S_REQUESTING || l.prev == S_RENEWING || l.prev == S_REBINDING) &&
        !isDiagLoopBackRunning())
        tcpAutoConfigResetIP();
    setValid(l, false);
    newXid(l);
    // A random delay of 1 to 10 units keeps devices that were powered on together from sending at
    // the same moment. l.start is taken after it, so the delay is not counted in the message's
    // seconds field.
    taskDelay(ticksFor(uint32_t(std::rand() % 10) + 1));
    l.start = nowSeconds();
    if (send(l, dhcp4::B_DISCOVER) != 0) return R_ERROR;
    l.prev = S_INIT;
    l.cur = S_WAIT_OFFER;
    // A fresh WaitState restarts the back-off at its first wait of 4 seconds, whatever an earlier
    // exchange had reached.
    l.w = dhcp4::WaitState{};
    arm(l, jittered(l.w.timeout));
    return R_WAIT;
}

// An offer in WAIT_OFFER or SELECTING: decoded into p when usable, else the warning raised.
bool acceptableOffer(DhcpLease& l, dhcp4::Param& p, bool waitOffer) {
    // Type 0 means that there is no message type option, as in a BOOTP reply. It is considered
    // only in WAIT_OFFER, only with BOOTP acceptable, and only up to 300 bytes.
    const uint8_t type = dhcp4::messageType(l.msg, l.msgLength);
    if (type == 0 && waitOffer) {
        if (tcpAutoConfigEnabled(1) != 0) return false;
        if (l.msgLength >= 301) return warn(kWarnUnsuitable), false;
    } else if (type != dhcp4::OFFER) {
        return warn(kWarnUnsuitable), false;
    }
    // An undecodable reply in WAIT_OFFER refreshes the request options without a warning; in
    // SELECTING it raises the warning instead.
    if (!decodeCurrent(l, p)) {
        if (waitOffer) refreshOptions(l);
        else warn(kWarnUnsuitable);
        return false;
    }
    const bool bootp = p.kind == dhcp4::KIND_BOOTP;
    // A BOOTP reply needs no server id, but a DHCP offer does, because the REQUEST must name its
    // server. tcpDhcpCheckOffer gets the offer already held while selecting, and null for the
    // first one.
    if ((bootp || p.serverId()) && p.lease >= lib().minLease &&
        tcpDhcpCheckOffer(waitOffer ? nullptr : l.param.get(), &p))
        return true;
    // The short-lease warning takes precedence: an offer that is both too short and lacks a server
    // id reports only its length.
    warn(p.lease < lib().minLease ? kWarnShortLease : kWarnUnsuitable);
    return false;
}

int stWaitOffer(DhcpLease& l, Event& e) {
    if (user(e)) return R_WAIT;
    // On the first event after S_INIT the old parameters are dropped, so that repeated DISCOVERs
    // and the coming choice of an offer start without them.
    if (l.prev != S_WAIT_OFFER) {
        l.param.reset();
        l.prev = S_WAIT_OFFER;
    }
    if (timeout(e)) {
        // Waiting for an offer has no last attempt. Once the value returned reaches 5, degraded
        // mode is entered if it is armed, and DISCOVERs go on regardless.
        const int n = dhcp4::discoverTimeout(l.w);
        warn(kWarnNoAnswer);
        if (n >= 5 && tcpDhcpDegradedArmed()) tcpDhcpCfgDegradedMode();
        if (send(l, dhcp4::B_DISCOVER) != 0) {
            l.cur = S_INIT;
            return R_AGAIN;
        }
        arm(l, jittered(l.w.timeout));
        return R_WAIT;
    }
    if (!message(e, l)) return R_WAIT;
    auto p = std::make_unique<dhcp4::Param>();
    if (!acceptableOffer(l, *p, true)) return R_WAIT;
    clearWarning(kWarnShortLease);
    clearWarning(kWarnUnsuitable);
    l.w.longRetry = false;
    // The lease is counted from the start of the exchange, not from the arrival of the offer, so
    // the client's idea of the expiry errs on the early side.
    p->origin = l.start;
    l.param = std::move(p);
    l.cur = S_SELECTING;
    // Further offers are collected during this one period. stSelecting does not re-arm the timer
    // when an offer arrives, so a stream of offers cannot prolong it.
    arm(l, l.offerWait);
    return R_WAIT;
}

int stSelecting(DhcpLease& l, Event& e) {
    if (user(e)) return R_WAIT;
    if (message(e, l)) {
        auto p = std::make_unique<dhcp4::Param>();
        if (dhcp4::messageType(l.msg, l.msgLength) == 0) return warn(kWarnUnsuitable), R_WAIT;
        // A failed check leaves the held offer and the running timer untouched; a passed one makes
        // the newcomer replace the held offer below.
        if (!acceptableOffer(l, *p, false) || p->kind != dhcp4::KIND_DHCP) return R_WAIT;
        p->origin = l.start;
        l.param = std::move(p);
        clearWarning(kWarnShortLease);
        clearWarning(kWarnUnsuitable);
        return R_WAIT;
    }
    if (!timeout(e) || !l.param) return R_WAIT;
    l.prev = S_SELECTING;
    // BOOTP has no REQUEST and ACK, so the offer is bound at once. Type 1 makes stBound ignore a
    // verify and skip giving the address back on release; the lease is infinite, so no renewal
    // timer is needed.
    if (l.param->kind == dhcp4::KIND_BOOTP) {
        l.type = 1;
        l.cur = S_BOUND;
        setValid(l, useParameter(l) == 0);
        return R_AGAIN;
    }
    refreshOptions(l);
    if (send(l, dhcp4::B_REQUESTING) != 0) {
        l.cur = S_INIT;
        return R_AGAIN;
    }
    l.cur = S_REQUESTING;
    l.w = dhcp4::WaitState{};
    arm(l, jittered(l.w.timeout));
    return R_WAIT;
}

int stRequesting(DhcpLease& l, Event& e) {
    if (user(e)) return R_WAIT;
    if (timeout(e)) {
        // requestTimeout gives up at the fifth timeout, after waits of 4, 8, 16, 32 and 64 seconds
        // before jitter. With S_REQUESTING in l.prev, stInit then resets the address.
        if (!dhcp4::requestTimeout(l.w) || send(l, dhcp4::B_REQUESTING) != 0) {
            l.prev = S_REQUESTING;
            l.cur = S_INIT;
            return R_AGAIN;
        }
        arm(l, jittered(l.w.timeout));
        return R_WAIT;
    }
    if (!message(e, l)) return R_WAIT;
    const uint8_t type = dhcp4::messageType(l.msg, l.msgLength);
    if (type == dhcp4::NAK) {
        l.param.reset();
        l.prev = S_REQUESTING;
        l.cur = S_INIT;
        clearWarning(kWarnShortLease);
        clearWarning(kWarnUnsuitable);
        // Counts refusals in a row, since an ACK sets the count back to 0. The fifth raises the
        // warning and restarts the count, so the next warning needs five more.
        if (++l.naks >= 5) {
            warn(kWarnNaks);
            l.naks = 0;
        }
        return R_AGAIN;
    }
    if (type != dhcp4::ACK) return warn(kWarnUnsuitable), R_WAIT;
    l.naks = 0;
    clearWarning(kWarnNaks);
    dhcp4::Param ack;
    const bool decoded = decodeCurrent(l, ack);
    // The address is probed only when the ACK decoded, as ack.yiaddr means nothing otherwise. Both
    // failures send a DECLINE, with a different text, and start over.
    const bool inUse = decoded && arpCheck(ack.yiaddr, l) != 0;
    if (!decoded || inUse) {
        decline(l, ack, inUse);
        l.param.reset();
        l.prev = S_REQUESTING;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    // The ACK is merged into the chosen offer rather than replacing it. l.param is set here:
    // stSelecting enters this state only with an offer, and the paths that reset it also leave the
    // state.
    dhcp4::merge(*l.param, ack);
    // The first binding counts from the ACK's arrival, whereas a renewed or verified lease counts
    // from l.start.
    l.param->origin = nowSeconds();
    l.prev = S_REQUESTING;
    l.cur = S_BOUND;
    if (useParameter(l) != 0) {
        release(l, false);
        setValid(l, false);
        return R_ERROR;
    }
    setValid(l, true);
    return R_AGAIN;
}

// Setting l.start matters beyond the seconds field: stRenewRebind uses it as the origin of the
// renewed lease.
void startRenewal(DhcpLease& l) {
    refreshOptions(l);
    newXid(l);
    l.start = nowSeconds();
}

int stBound(DhcpLease& l, Event& e) {
    if (!l.param) return R_WAIT;
    const uint32_t now = nowSeconds();
    // A message inside the gap falls through to the code below, where it counts neither as a user
    // event nor as a timeout and so changes nothing unless the state was just entered.
    if (message(e, l) && (!l.forcedRenewSeen || now - l.lastForcedRenew > kForcedRenewGap)) {
        const uint32_t sid = optionServer(l);
        if (sid && dhcp4::messageType(l.msg, l.msgLength) == dhcp4::RENEW_REQUEST &&
            fromConfiguredServer(sid)) {
            l.lastForcedRenew = now;
            l.forcedRenewSeen = true;
            flushCapture(l);
            startRenewal(l);
            if (send(l, dhcp4::B_RENEWING) != 0) {
                l.prev = S_BOUND;
                l.cur = S_INIT;
                return R_AGAIN;
            }
            l.prev = S_BOUND;
            l.cur = S_RENEWING;
            // A forced renewal can come long before T1, so the wait is measured against the
            // lease's end, not T2. The comparison keeps the unsigned subtraction from wrapping;
            // 3600 seconds left give a wait of 1800.
            const uint32_t e1 = elapsed(l);
            arm(l, dhcp4::renewalWait(l.param->lease > e1 ? l.param->lease - e1 : 0));
            return R_WAIT;
        }
        return R_WAIT;
    }
    // An infinite lease has no T1, T2 or expiry, so the timer is stopped on entry and only user
    // events matter afterwards.
    if (l.param->lease == dhcp4::kInfinite) {
        if (l.prev != S_BOUND) {
            disarm(l);
            l.prev = S_BOUND;
        }
        if (!user(e)) return R_WAIT;
        if (e.type == EV_RELEASE) {
            if (l.type != 1) release(l, false);
            return R_DONE;
        }
        if (e.type == EV_VERIFY && l.type != 1) {
            l.cur = S_VERIFY;
            return R_AGAIN;
        }
        return R_WAIT;
    }
    bool expired = timeout(e);
    // A differing l.prev marks the first run in this state, so the previous state's timer is
    // replaced by one for T1. If T1 has already passed, the code goes on as if the timer had
    // fired.
    if (l.prev != S_BOUND) {
        disarm(l);
        l.prev = S_BOUND;
        if (elapsed(l) >= l.param->t1) expired = true;
        else {
            // The time left until T1: origin 5000, T1 500 and now 5200 give 300. It is at least 1,
            // because elapsed was below T1 when it read the clock after now was taken.
            arm(l, l.param->origin + l.param->t1 - now);
            return R_WAIT;
        }
    }
    if (user(e) && e.type == EV_RELEASE) {
        release(l, false);
        return R_DONE;
    }
    if (user(e) && e.type == EV_VERIFY) {
        l.cur = S_VERIFY;
        return R_AGAIN;
    }
    if (!expired) return R_WAIT;
    // Taken once, so that the comparisons below agree. They run from the latest limit to the
    // earliest; a late timer thus goes straight to rebinding or expiry instead of a renewal that
    // comes too late.
    const uint32_t gone = elapsed(l), lease = l.param->lease;
    if (gone >= lease) {
        flushCapture(l);
        // Not the state being left: stInit resets the address for S_REQUESTING but not for
        // S_BOUND, and an expired lease must give up its address.
        l.prev = S_REQUESTING;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    if (gone >= l.param->t2) {
        newXid(l);
        l.start = nowSeconds();
        if (send(l, dhcp4::B_REBINDING) != 0) {
            l.cur = S_INIT;
            return R_AGAIN;
        }
        l.cur = S_REBINDING;
        const uint32_t left = lease - gone;
        // Half of the time left, but only if that is at least 61 seconds: 122 left wait 61, while
        // 121 left wait the full 121.
        arm(l, left / 2 >= 61 ? left / 2 : left);
        return R_WAIT;
    }
    if (gone >= l.param->t1) {
        startRenewal(l);
        if (send(l, dhcp4::B_RENEWING) != 0) {
            l.cur = S_INIT;
            return R_AGAIN;
        }
        l.cur = S_RENEWING;
        arm(l, dhcp4::renewalWait(l.param->t2 - gone));
        return R_WAIT;
    }
    arm(l, l.param->origin + l.param->t1 - now);   // a watchdog cut to a day's length
    return R_WAIT;
}

// RENEWING and REBINDING.
int stRenewRebind(DhcpLease& l, Event& e) {
    // Kept because l.cur is overwritten before l.prev is set. As either value is in stInit's list,
    // a lease lost from here also resets the address.
    const int self = l.cur;
    if (user(e) && e.type == EV_RELEASE) {
        release(l, false);
        return R_DONE;
    }
    if (user(e) && e.type == EV_VERIFY) {
        l.prev = self;
        l.cur = S_VERIFY;
        return R_AGAIN;
    }
    if (!l.param) return R_WAIT;
    if (timeout(e)) {
        const uint32_t gone = elapsed(l), lease = l.param->lease;
        l.prev = self;
        if (gone >= lease) {
            l.cur = S_INIT;
            return R_AGAIN;
        }
        l.start = nowSeconds();
        // Once rebinding, the client stays with it. A renewal turns into a rebinding when T2 has
        // passed: with T2 at 875, a timeout at 880 sends the broadcast form. The subtractions
        // below cannot wrap, since expiry and T2 were tested first.
        if (self == S_REBINDING || gone >= l.param->t2) {
            if (send(l, dhcp4::B_REBINDING) != 0) {
                l.cur = S_INIT;
                return R_AGAIN;
            }
            l.cur = S_REBINDING;
            arm(l, dhcp4::renewalWait(lease - gone));
        } else {
            if (send(l, dhcp4::B_RENEWING) != 0) {
                l.cur = S_INIT;
                return R_AGAIN;
            }
            arm(l, dhcp4::renewalWait(l.param->t2 - gone));
        }
        return R_WAIT;
    }
    if (!message(e, l)) return R_WAIT;
    const uint8_t type = dhcp4::messageType(l.msg, l.msgLength);
    if (type == 0) return warn(kWarnUnsuitable), R_WAIT;
    if (type == dhcp4::NAK || type == dhcp4::ACK) {
        clearWarning(kWarnUnsuitable);
        // A missing server id raises the warning, but a reply from another server is dropped
        // silently; the lease and the timer stay as they are.
        const uint32_t sid = optionServer(l);
        if (!sid) return warn(kWarnUnsuitable), R_WAIT;
        if (!fromConfiguredServer(sid)) return R_WAIT;
    }
    if (type == dhcp4::NAK) {
        l.param.reset();
        l.prev = self;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    if (type != dhcp4::ACK) return warn(kWarnUnsuitable), R_WAIT;
    auto p = std::make_unique<dhcp4::Param>();
    // An ACK that does not decode keeps the present lease, and the running timer leads to the next
    // attempt.
    if (!decodeCurrent(l, *p)) return R_WAIT;
    p->origin = l.start;
    // The new parameters replace the old ones whole, unlike the merge in stRequesting.
    l.param = std::move(p);
    setValid(l, useParameter(l) == 0);
    l.prev = self;
    l.cur = S_BOUND;
    return R_AGAIN;
}

int stInitReboot(DhcpLease& l, Event& e) {
    if (!user(e) || e.type != EV_BIND) return R_WAIT;
    // The card keeps no lease across starts: the cache routine refuses the read.
    if (lib().cache) {
        int length = 0;
        uint32_t origin = 0;
        lib().cache(0, &origin, &length, nullptr);
    }
    l.prev = S_INIT_REBOOT;
    l.cur = S_INIT;
    return R_AGAIN;
}

int stVerify(DhcpLease& l, Event&) {
    if (l.prev == S_BOUND) flushCapture(l);
    // There is nothing to verify once the lease has run out or is gone, so a new one is sought.
    if (!l.param || elapsed(l) >= l.param->lease) {
        l.prev = S_VERIFY;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    refreshOptions(l);
    newXid(l);
    l.start = nowSeconds();
    if (send(l, dhcp4::B_VERIFYING) != 0) {
        l.prev = S_VERIFY;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    // stRebootVerify reads this value: only with S_VERIFY in l.prev does an ACK hand the
    // parameters to the cache and mark the lease valid.
    l.prev = S_VERIFY;
    l.cur = S_VERIFYING;
    l.w = dhcp4::WaitState{};
    arm(l, jittered(l.w.timeout));
    return R_WAIT;
}

int stRebootVerify(DhcpLease& l, Event& e) {
    if (user(e)) return R_WAIT;
    if (timeout(e)) {
        if (!dhcp4::requestTimeout(l.w)) {
            // No server answered, but that does not end a lease with time left: the client goes
            // back to S_BOUND, where the changed l.prev sets the T1 timer again. Otherwise the
            // address is reset here, because stInit does not do so for S_VERIFYING.
            if (l.param && elapsed(l) < l.param->lease) {
                l.prev = S_VERIFYING;
                l.cur = S_BOUND;
            } else {
                tcpAutoConfigResetIP();
                l.prev = S_VERIFYING;
                l.cur = S_INIT;
            }
            return R_AGAIN;
        }
        if (send(l, l.cur == S_REBOOT_VERIFY ? dhcp4::B_REBOOT_VERIFY : dhcp4::B_VERIFYING) != 0) {
            l.cur = S_INIT;
            return R_AGAIN;
        }
        arm(l, jittered(l.w.timeout));
        return R_WAIT;
    }
    if (!message(e, l)) return R_WAIT;
    const uint8_t type = dhcp4::messageType(l.msg, l.msgLength);
    const uint32_t sid = optionServer(l);
    if (type == 0 || sid == 0) return warn(kWarnUnsuitable), R_WAIT;
    if (!fromConfiguredServer(sid)) return R_WAIT;
    if (type == dhcp4::NAK) {
        l.param.reset();
        l.prev = S_VERIFYING;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    clearWarning(kWarnUnsuitable);
    auto p = std::make_unique<dhcp4::Param>();
    // A type other than ACK or NAK counts as not decoded and leads to a DECLINE. The record is
    // then empty, so decline names the address and server of the held lease.
    const bool decoded = type == dhcp4::ACK && decodeCurrent(l, *p);
    const bool inUse = decoded && arpCheck(p->yiaddr, l) != 0;
    if (!decoded || inUse) {
        decline(l, *p, inUse);
        l.param.reset();
        l.prev = S_VERIFYING;
        l.cur = S_INIT;
        return R_AGAIN;
    }
    p->origin = l.start;
    l.param = std::move(p);
    l.cur = S_BOUND;
    if (l.prev == S_VERIFY) {
        if (useParameter(l) != 0) {
            release(l, false);
            setValid(l, false);
            return R_ERROR;
        }
        setValid(l, true);
    } else {
        l.prev = S_VERIFYING;
    }
    return R_AGAIN;
}

}  // namespace

// A release in a state outside these three ends the client without running its handler. Other
// events go to the handler for l.cur, and an unknown state just waits.
int dispatchState(DhcpLease& l, Event& e) {
    if (user(e) && e.type == EV_RELEASE) {
        switch (l.cur) {
        case S_BOUND: case S_RENEWING: case S_REBINDING:
            break;   // their handlers give the lease back first
        default:
            return R_DONE;
        }
    }
    switch (l.cur) {
    case S_INIT: return stInit(l, e);
    case S_WAIT_OFFER: return stWaitOffer(l, e);
    case S_SELECTING: return stSelecting(l, e);
    case S_REQUESTING: return stRequesting(l, e);
    case S_BOUND: return stBound(l, e);
    case S_RENEWING: case S_REBINDING: return stRenewRebind(l, e);
    case S_INIT_REBOOT: return stInitReboot(l, e);
    case S_VERIFY: return stVerify(l, e);
    case S_REBOOT_VERIFY: case S_VERIFYING: return stRebootVerify(l, e);
    default: return R_WAIT;
    }
}

// Gives the lease back, which takes l.param, so the message and the cache call come before the
// reset. With freeRecord the record itself is deleted and l must not be used afterwards.
int release(DhcpLease& l, bool freeRecord) {
    bool wasValid;
    {
        // Reading and clearing the flag under one lock lets only one of two overlapping calls see
        // it set and send the RELEASE.
        std::lock_guard<std::mutex> lk(lib().mutex);
        wasValid = l.valid;
        l.valid = false;
    }
    const bool held = l.cur == S_BOUND || l.cur == S_RENEWING || l.cur == S_REBINDING ||
                      l.cur == S_VERIFY || l.cur == S_VERIFYING;
    if (wasValid && held && l.param) {
        // These conditions govern the message alone. The cache call with operation 2 and the
        // dropping of the parameters happen either way.
        if (dmGetUint32D(pellKeyFpStateToggle, 0, 0) == 0 && l.releaseOnShutdown) {
            dhcp4::BuildArgs a;
            a.xid = l.xid;
            a.htype = l.htype;
            a.hlen = l.hlen;
            std::memcpy(a.chaddr, l.mac, sizeof a.chaddr);
            a.ciaddr = l.param->yiaddr;
            a.serverId = l.param->serverId();
            a.clientId = clientId(l);
            char text[64];
            std::snprintf(text, sizeof text, "Releasing the current IP address (%s).",
                          dotted(l.param->yiaddr).c_str());
            a.message = text;
            uint8_t msg[dhcp4::kMaxMessage];
            const int n = dhcp4::build(dhcp4::B_RELEASE, a, msg, int(sizeof msg));
            if (n > 0) unicast(msg, n, a.serverId);
        }
        if (lib().cache) {
            int length = 0;
            lib().cache(2, &l.param->origin, &length, l.param.get());
        }
        l.param.reset();
    }
    if (freeRecord) leaseCleanup(&l);
    return 0;
}

// Takes ownership: the record must come from new, and the pointer is dead afterwards. The timer is
// stopped before its watchdog is deleted. The descriptor is compared with 0 because 0 is a valid
// one.
void leaseCleanup(DhcpLease* l) {
    if (!l) return;
    disarm(*l);
    if (l->wd) wdDelete(l->wd);
    if (l->bpf >= 0) vx::close(l->bpf);
    if (l->sem) semDelete(l->sem);
    // With the scheduler locked, no other task runs between the comparison and the clearing. The
    // library's pointer has to be gone before the delete, or it would dangle.
    taskLock();
    if (lib().lease == l) lib().lease = nullptr;
    taskUnlock();
    delete l;
}

}  // namespace dhcpc
