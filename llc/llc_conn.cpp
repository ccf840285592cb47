// The LLC type-2 connection component: connection set-up and release, I frames with
// modulo-128 sequence numbers, RR/RNR/REJ, local and remote busy, polls, resets, FRMR and
// the five timers of each connection.
#include <algorithm>
#include <cstring>

#include "llc/llc_private.h"

namespace llc {

namespace {

// Runs each connection as a state machine held in its Pcb. Frames enter through connRx, which
// answers for a missing or ADM block in admRx and otherwise picks a handler by state; connTimer
// repeats unanswered frames and gives up after n2 tries; the user calls further down send frames
// and move the state themselves. They share vr, vs, the unacked queue and the flags, where P_FLAG
// marks a poll awaiting its answer. Sequence numbers are stored doubled, so uint8_t wraparound
// counts modulo 128 and bit 0 stays free for P/F. State tests here use ranges, so the numeric
// order of the states matters.
bool dataState(int s) { return s >= NORMAL && s <= AWAIT_REJECT; }
bool awaitState(int s) { return s == AWAIT || s == AWAIT_BUSY || s == AWAIT_REJECT; }
bool localBusy(int s) { return s == BUSY || s == AWAIT_BUSY; }
// Meant for NORMAL, BUSY and REJECT only: whatever is neither BUSY nor REJECT becomes AWAIT.
// plainOf reverses it and returns other states unchanged.
int awaitOf(int s) { return s == BUSY ? AWAIT_BUSY : s == REJECT ? AWAIT_REJECT : AWAIT; }
int plainOf(int s) { return s == AWAIT_BUSY ? BUSY : s == AWAIT_REJECT ? REJECT : s == AWAIT ? NORMAL : s; }

void sendU(Pcb& b, uint8_t code, bool response, bool pf, const uint8_t* info = nullptr,
           size_t n = 0) {
    const uint8_t c = uint8_t(code | (pf ? kPf : 0));
    transmit(*b.st, b.rmac, b.rsap, b.lsap, response, &c, 1, info, n);
}

void sendS(Pcb& b, uint8_t code, bool response, bool pf) {
    // vr is always even, so P/F fits in bit 0: vr 6 with pf set goes out as 7, meaning N(R) 3.
    const uint8_t c[2] = {code, uint8_t(b.vr | (pf ? 1 : 0))};
    transmit(*b.st, b.rmac, b.rsap, b.lsap, response, c, 2, nullptr, 0);
}

// RR, or RNR while locally busy.
uint8_t readyCode(const Pcb& b) { return localBusy(b.state) ? kRnr : kRr; }

// Doubled number of the first unacknowledged frame. It holds only while vs moves by 2 for each
// frame queued: vs 2 with three frames queued gives 252, so the queue holds numbers 126, 127 and
// 0.
uint8_t oldest(const Pcb& b) { return uint8_t(b.vs - 2 * b.unacked.size()); }

void sendI(Pcb& b, size_t index, bool pf) {
    // N(S) comes from the queue position, so a resent frame keeps its first number while N(R)
    // carries the current vr.
    const uint8_t c[2] = {uint8_t(oldest(b) + 2 * index), uint8_t(b.vr | (pf ? 1 : 0))};
    const auto& f = b.unacked[index];
    transmit(*b.st, b.rmac, b.rsap, b.lsap, false, c, 2, f.data(), f.size());
}

void pollStarted(Pcb& b) {
    b.flags |= P_FLAG;
    timerStart(b, kPT, b.st->params.pTimer);
}

// Resends every unacknowledged frame; the first carries P when poll is set.
void resendAll(Pcb& b, bool poll) {
    for (size_t i = 0; i < b.unacked.size(); ++i) sendI(b, i, poll && i == 0);
    if (poll && !b.unacked.empty()) pollStarted(b);
    if (!b.unacked.empty()) timerStart(b, kAckT, b.st->params.ackTimer);
}

// Drops the unacknowledged frames for good. S_FLAG and F_FLAG survive, so paths that begin a
// set-up or reset clear S_FLAG themselves.
void clearVariables(Pcb& b) {
    b.vs = b.vr = 0;
    b.unacked.clear();
    b.retry = 0;
    b.flags &= ~(P_FLAG | REMOTE_BUSY | DATA_MASK);
}

// The XID timer is left running unless withXid is set, which only toAdm does, because a reset does
// not end the XID exchange.
void stopTimers(Pcb& b, bool withXid = false) {
    for (int id = 0; id < kTimerCount; ++id)
        if (id != kXidT || withXid) timerStop(b, id);
}

// The callback may act on the block, so callers raise an event as their last step, after state,
// flags and timers are settled.
void event(Pcb& b, int ev) {
    if (b.cb) b.cb(b, ev, nullptr, 0);
}

// Ends the connection from whatever state it is in. A block without a callback is freed here, so
// no caller may touch the block after this returns, and a final UA or DM has to be sent before the
// call.
void toAdm(Pcb& b, bool resetEnded = false) {
    stopTimers(b, true);
    b.state = ADM;
    b.unacked.clear();
    b.inConnList = false;
    count(*b.st, kDisconnections);
    if (resetEnded) count(*b.st, kConnResetEnded);
    if (!b.cb) {
        freeBlock(&b);
        return;
    }
    b.cb(b, EV_DISCONNECTED, nullptr, 0);
}

void xidExchange(Pcb& b) {
    const uint8_t info[3] = {kXidFormat, kXidClass, uint8_t(b.st->params.k << 1)};
    sendU(b, kXid, false, true, info, 3);
    b.xidRetry = 0;
    timerStart(b, kXidT, kXidPeriod);
}

// The ack timer, not the P timer, guards the SABME. P_FLAG is set so that a UA counts only when
// its F bit matches.
void sendSabme(Pcb& b) {
    sendU(b, kSabme, false, true);
    b.flags |= P_FLAG;
    timerStart(b, kAckT, b.st->params.ackTimer);
}

void startReset(Pcb& b) {
    sendSabme(b);
    timerStop(b, kPT);
    timerStop(b, kRejT);
    timerStop(b, kBusyT);
    // The reset gets its own n2 tries. S_FLAG is cleared because it must record only a SABME that
    // arrives during this reset. Unacknowledged frames stay queued until enterNormal drops them.
    b.retry = 0;
    b.flags &= ~S_FLAG;
    b.state = RESET;
}

void enterNormal(Pcb& b) {
    timerStop(b, kAckT);
    clearVariables(b);
    b.state = NORMAL;
}

// Builds the five information bytes in the block itself, because the ERROR state sends the same
// FRMR again from b.frmr. The first two bytes echo the rejected control field, whose layout
// differs for I, supervisory and unnumbered frames.
void frmrSend(Pcb& b, const Rx& rx, uint8_t reasons) {
    uint8_t* f = b.frmr;
    if (rx.code == kIFrame) {
        f[0] = rx.ns;
        f[1] = uint8_t(rx.nr | (rx.pf ? 1 : 0));
    } else if ((rx.code & 3) == 1) {
        f[0] = rx.code;
        f[1] = uint8_t(rx.nr | (rx.pf ? 1 : 0));
    } else {
        f[0] = uint8_t(rx.code | (rx.pf ? kPf : 0));
        f[1] = 0;
    }
    f[2] = b.vs;
    // Bit 0 tells a rejected response from a command: vr 6 gives 7 for a response and 6 for a
    // command.
    f[3] = uint8_t(b.vr | (rx.command ? 0 : 1));
    f[4] = reasons;
    sendU(b, kFrmr, true, rx.command && rx.pf, f, 5);
    timerStart(b, kAckT, b.st->params.ackTimer);
    timerStop(b, kPT);
    timerStop(b, kRejT);
    timerStop(b, kBusyT);
    b.retry = 0;
    b.state = ERROR;
    event(b, EV_RESET);
}

// Releases the frames N(R) acknowledges.
void acknowledge(Pcb& b, uint8_t nr) {
    // With oldest 252 and nr 0 the wrapped difference is 4, so two frames are released. An N(R)
    // that acknowledges nothing new returns early and leaves the retry count and timer alone, so
    // only real progress postpones giving up.
    size_t done = size_t(uint8_t(nr - oldest(b)) / 2);
    done = std::min(done, b.unacked.size());
    if (!done) return;
    b.unacked.erase(b.unacked.begin(), b.unacked.begin() + long(done));
    b.retry = 0;
    timerStop(b, kAckT);
    if (!b.unacked.empty()) timerStart(b, kAckT, b.st->params.ackTimer);
}

bool nrValid(const Pcb& b, uint8_t nr) {
    const uint8_t o = oldest(b);
    // Compares distances from the oldest frame, which stays right across the wrap: with oldest 252
    // and vs 2, nr 0 is accepted (4 <= 6) and nr 6 is refused (10 > 6).
    return uint8_t(nr - o) <= uint8_t(b.vs - o);
}

void admRx(Rx& rx) {
    Station& st = *rx.st;
    auto reply = [&](uint8_t code, bool f) {
        const uint8_t c = uint8_t(code | (f ? kPf : 0));
        transmit(st, rx.rmac, rx.ssap, rx.dsap, true, &c, 1, nullptr, 0);
    };
    // Responses get no reply, so two disconnected ends cannot keep answering each other's DM.
    if (!rx.command) return;
    if (rx.code == kSabme) {
        Pcb* listener = nullptr;
        // The first listener on the SAP wins; an all-zero lmac matches whatever local address the
        // frame came in on.
        for (Pcb* b : blocks())
            if (b->type == 2 && b->listener && b->lsap == rx.dsap &&
                (macIsZero(b->lmac) || std::memcmp(b->lmac, rx.lmac, 6) == 0)) {
                listener = b;
                break;
            }
        Pcb* n = listener && listener->cb ? listener->cb(*listener, EV_INCOMING, nullptr, 0) : nullptr;
        if (n) {
            n->st = &st;
            n->lsap = rx.dsap;
            std::memcpy(n->lmac, st.mac, 6);
            std::memcpy(n->rmac, rx.rmac, 6);
            n->rsap = rx.ssap;
            // The UA or DM is sent later, by connAccept or connDisconnect, so the P bit of the
            // SABME is kept in F_FLAG for that answer to echo.
            n->flags = rx.pf ? uint32_t(F_FLAG) : 0u;
            n->k = st.params.k;
            n->n2 = st.params.n2;
            n->maxIField = st.params.maxIField;
            n->inConnList = true;
            n->state = CONN;
            return;
        }
        // With no listener, or one that supplies no block, an active SAP refuses with DM; for an
        // inactive one the SABME is dropped silently.
        if (sapActive(rx.dsap)) {
            reply(kDm, rx.pf);
            count(st, kConnRefused);
        }
        return;
    }
    if (rx.code == kDisc) reply(kDm, rx.pf);
    else if (rx.pf) reply(kDm, true);
}

void setupRx(Pcb& b, Rx& rx) {
    switch (rx.code) {
    case kUa:
        if (rx.command || rx.pf != bool(b.flags & P_FLAG)) return;
        enterNormal(b);
        count(*b.st, kConnEstablished);
        xidExchange(b);
        event(b, EV_CONNECTED);
        return;
    case kSabme:
        clearVariables(b);
        sendU(b, kUa, true, rx.pf);
        // Both ends are connecting at once. With S_FLAG set, the next ack timer expiry in
        // connTimer completes the connection instead of sending another SABME.
        b.flags |= S_FLAG;
        return;
    case kDisc:
        sendU(b, kDm, true, rx.pf);
        return;
    case kDm:
        toAdm(b);
        return;
    default:
        return;
    }
}

void iFrame(Pcb& b, Rx& rx, bool pollAnswered) {
    if (localBusy(b.state)) {
        if ((b.flags & DATA_MASK) == DATA_REJ) timerStop(b, kRejT);
        // vr does not move, so the remote still owes this frame; DATA_DISCARDED makes
        // connRecvReady ask for it with REJ.
        b.flags = (b.flags & ~DATA_MASK) | DATA_DISCARDED;
        if (rx.command && rx.pf) sendS(b, kRnr, true, true);
        return;
    }
    // Only the first frame out of sequence sends REJ. While in a reject state, later ones are
    // dropped and at most their poll is answered, so one gap does not trigger repeated resends.
    if (rx.ns != b.vr) {
        if (b.state == NORMAL || b.state == AWAIT) {
            if (rx.command && rx.pf) sendS(b, kRej, true, true);
            else if (!(b.flags & P_FLAG)) {
                sendS(b, kRej, false, true);
                pollStarted(b);
            } else {
                sendS(b, kRej, false, false);
            }
            timerStart(b, kRejT, b.st->params.rejTimer);
            b.state = b.state == AWAIT ? AWAIT_REJECT : REJECT;
        } else if (rx.command && rx.pf) {
            sendS(b, kRr, true, true);
        }
        return;
    }
    // Advanced before the callback, so that anything the callback sends already acknowledges this
    // frame.
    b.vr = uint8_t(b.vr + 2);
    if (b.state == REJECT || b.state == AWAIT_REJECT) {
        timerStop(b, kRejT);
        b.state = b.state == REJECT ? NORMAL : AWAIT;
    }
    if (b.cb) b.cb(b, EV_DATA, rx.data, rx.length);
    if (b.state == ADM || !b.inConnList) return;
    // Read after the callback, which may have called connRecvBusy. In that case its RNR already
    // carried the new N(R), and nothing more is sent unless the frame was a poll.
    const bool busyNow = localBusy(b.state);
    if (rx.command && rx.pf) {
        sendS(b, busyNow ? kRnr : kRr, true, true);
    } else if (pollAnswered && !busyNow) {
        // The answer to our poll carried data: poll again.
        if (b.unacked.empty()) sendS(b, kRr, false, true);
        else resendAll(b, true);
        pollStarted(b);
        b.state = NORMAL;
    } else if (!busyNow) {
        sendS(b, kRr, false, false);
    }
}

void dataRx(Pcb& b, Rx& rx) {
    switch (rx.code) {
    case kDm:
        toAdm(b);
        return;
    case kDisc:
        sendU(b, kUa, true, rx.pf);
        toAdm(b);
        return;
    case kSabme:
        // The answer to this SABME waits for the user, so its P bit is remembered. Timers stop
        // first so that nothing of the old connection is sent meanwhile.
        b.flags = (b.flags & ~F_FLAG) | (rx.pf ? uint32_t(F_FLAG) : 0u);
        stopTimers(b);
        b.state = RESET_CHECK;
        event(b, EV_RESET);
        return;
    case kFrmr:
        stopTimers(b);
        // Clear S_FLAG means the remote has not sent SABME. waitRx sets it if one arrives, and
        // connDisconnect then answers with DM instead of starting a DISC exchange.
        b.flags &= ~S_FLAG;
        b.state = RESET_WAIT;
        event(b, EV_RESET);
        return;
    case kIFrame: case kRr: case kRnr: case kRej:
        break;
    default:
        count(*b.st, kBadFrames);
        frmrSend(b, rx, 0x01);
        return;
    }
    uint8_t reasons = 0;
    if (!nrValid(b, rx.nr)) reasons |= 0x08;
    // Only strict mode treats an F bit without an outstanding poll as an error; otherwise the
    // frame is processed as usual.
    if (strictMode() && !rx.command && rx.pf && !(b.flags & P_FLAG)) reasons |= 0x01;
    if (reasons) {
        frmrSend(b, rx, reasons);
        return;
    }
    acknowledge(b, rx.nr);
    if (rx.code == kRnr) {
        // Started on the first RNR only, so a remote that repeats RNR cannot keep pushing the next
        // busy poll back.
        if (!(b.flags & REMOTE_BUSY)) timerStart(b, kBusyT, b.st->params.busyTimer);
        b.flags |= REMOTE_BUSY;
    } else if (rx.code != kIFrame) {
        b.flags &= ~REMOTE_BUSY;
        timerStop(b, kBusyT);
    }
    bool pollAnswered = false;
    if (!rx.command && rx.pf && (b.flags & P_FLAG)) {
        b.flags &= ~P_FLAG;
        timerStop(b, kPT);
        if (awaitState(b.state)) {
            pollAnswered = true;
            if (rx.code != kIFrame) {
                b.state = plainOf(b.state);
                // The answer's N(R) was applied above, so whatever is still queued did not arrive
                // and is sent again, except to a remote that reports busy.
                if (rx.code != kRnr) resendAll(b, false);
                return;
            }
        }
    }
    if (rx.code == kIFrame) {
        iFrame(b, rx, pollAnswered);
        return;
    }
    if (rx.command && rx.pf) sendS(b, readyCode(b), true, true);
    // In an await state the resend is left to the poll's answer, which would otherwise cause the
    // same frames to go out twice.
    if (rx.code == kRej && !awaitState(b.state)) resendAll(b, !(b.flags & P_FLAG) && !(rx.command && rx.pf));
}

void waitRx(Pcb& b, Rx& rx) {
    if (rx.code == kDm) {
        toAdm(b);
    } else if (rx.code == kDisc && b.state != CONN) {
        sendU(b, kDm, true, rx.pf);
        toAdm(b);
    } else if (rx.code == kSabme) {
        b.flags = (b.flags & ~F_FLAG) | (rx.pf ? uint32_t(F_FLAG) : 0u);
        if (b.state == RESET_WAIT) b.flags |= S_FLAG;
    }
}

// Polls the remote: RR (RNR while busy) command P = 1, entering the await state.
void pollRemote(Pcb& b) {
    sendS(b, readyCode(b), false, true);
    if (b.state == REJECT) timerStart(b, kRejT, b.st->params.rejTimer);
    pollStarted(b);
    ++b.retry;
    b.state = awaitOf(b.state);
}

}  // namespace

void connRx(Pcb* b, Rx& rx) {
    if (!b || b->state == ADM) {
        admRx(rx);
        return;
    }
    switch (b->state) {
    case SETUP:
        setupRx(*b, rx);
        return;
    case RESET:
        if (rx.code == kUa && !rx.command && rx.pf == bool(b->flags & P_FLAG)) {
            enterNormal(*b);
            event(*b, EV_RESET_DONE);
        } else if (rx.code == kSabme) {
            clearVariables(*b);
            b->flags |= S_FLAG;
            sendU(*b, kUa, true, rx.pf);
        } else if (rx.code == kDisc) {
            sendU(*b, kDm, true, rx.pf);
            toAdm(*b, true);
        } else if (rx.code == kDm) {
            toAdm(*b, true);
        }
        return;
    case D_CONN:
        if ((rx.code == kUa && !rx.command) || rx.code == kDm) {
            toAdm(*b);
        } else if (rx.code == kSabme) {
            sendU(*b, kDm, true, rx.pf);
            toAdm(*b);
        } else if (rx.code == kDisc) {
            // Both ends are disconnecting. The remote gets its UA, but the block stays in D_CONN
            // until its own DISC is answered or runs out of tries.
            sendU(*b, kUa, true, rx.pf);
        }
        return;
    case ERROR:
        if (rx.code == kDisc) {
            sendU(*b, kUa, true, rx.pf);
            toAdm(*b);
        } else if (rx.code == kDm) {
            toAdm(*b);
        } else if (rx.code == kSabme) {
            b->flags = (b->flags & ~F_FLAG) | (rx.pf ? uint32_t(F_FLAG) : 0u);
            stopTimers(*b);
            b->state = RESET_CHECK;
            event(*b, EV_RESET);
        } else if (rx.code == kFrmr) {
            stopTimers(*b);
            b->flags &= ~S_FLAG;
            b->state = RESET_WAIT;
            event(*b, EV_RESET);
        } else if (rx.command) {
            sendU(*b, kFrmr, true, false, b->frmr, 5);
            timerStart(*b, kAckT, b->st->params.ackTimer);
        }
        return;
    case CONN: case RESET_CHECK: case RESET_WAIT:
        waitRx(*b, rx);
        return;
    default:
        dataRx(*b, rx);
        return;
    }
}

void connTimer(Pcb& b, int id) {
    if (b.type != 2) return;
    // Handled ahead of the retry check, so an unanswered XID merely stops being repeated and never
    // resets the connection.
    if (id == kXidT) {
        if (b.xidRetry < b.n2 && dataState(b.state)) {
            const uint8_t info[3] = {kXidFormat, kXidClass, uint8_t(b.st->params.k << 1)};
            sendU(b, kXid, false, true, info, 3);
            ++b.xidRetry;
            timerStart(b, kXidT, kXidPeriod);
        }
        return;
    }
    // Retries are used up. Strict mode leaves the block in RESET_WAIT for the user to decide;
    // otherwise startReset moves it straight on to RESET, so the timers have to be stopped before
    // its SABME starts the ack timer again.
    if (dataState(b.state) && b.retry >= b.n2) {
        for (int t : {kAckT, kPT, kRejT, kBusyT}) timerStop(b, t);
        b.flags &= ~S_FLAG;
        b.state = RESET_WAIT;
        if (!strictMode()) startReset(b);
        else event(b, EV_RESET);
        return;
    }
    const bool polling = b.flags & P_FLAG;
    switch (id) {
    case kAckT:
        if (b.state == SETUP || b.state == RESET) {
            if (b.flags & S_FLAG) {
                // Saved first because enterNormal overwrites the state.
                const bool setup = b.state == SETUP;
                enterNormal(b);
                if (setup) {
                    count(*b.st, kConnEstablished);
                    xidExchange(b);
                    event(b, EV_CONNECTED);
                } else {
                    event(b, EV_RESET_DONE);
                }
            } else if (b.retry < b.n2) {
                ++b.retry;
                sendSabme(b);
            } else {
                toAdm(b, b.state == RESET);
            }
        } else if ((b.state == NORMAL || b.state == BUSY || b.state == REJECT) && !polling) {
            pollRemote(b);
        } else if (b.state == D_CONN) {
            if (b.retry < b.n2) {
                ++b.retry;
                sendU(b, kDisc, false, true);
                timerStart(b, kAckT, b.st->params.ackTimer);
            } else {
                toAdm(b);
            }
        } else if (b.state == ERROR) {
            if (b.retry < b.n2) {
                ++b.retry;
                sendU(b, kFrmr, true, false, b.frmr, 5);
                timerStart(b, kAckT, b.st->params.ackTimer);
            } else {
                b.state = RESET_WAIT;
                b.flags &= ~S_FLAG;
                event(b, EV_RESET);
            }
        } else if (awaitState(b.state) && !b.unacked.empty()) {
            timerStart(b, kAckT, b.st->params.ackTimer);
        }
        return;
    case kPT:
        if (b.state == NORMAL || b.state == BUSY || b.state == REJECT) {
            pollRemote(b);
        } else if (awaitState(b.state)) {
            // Repeats the poll with the frame type that fits the state, so a repeated poll still
            // reports busy or the pending reject.
            const uint8_t code = b.state == AWAIT_BUSY ? kRnr : b.state == AWAIT_REJECT ? kRej : kRr;
            sendS(b, code, false, true);
            pollStarted(b);
            ++b.retry;
        }
        return;
    case kRejT:
        if (b.state == BUSY) {
            if (!polling) {
                sendS(b, kRnr, false, true);
                pollStarted(b);
                ++b.retry;
                b.state = AWAIT_BUSY;
            }
            b.flags = (b.flags & ~DATA_MASK) | DATA_DISCARDED;
        } else if (b.state == REJECT && !polling) {
            sendS(b, kRej, false, true);
            pollStarted(b);
            timerStart(b, kRejT, b.st->params.rejTimer);
            ++b.retry;
        }
        return;
    case kBusyT:
        if ((b.state == NORMAL || b.state == BUSY || b.state == REJECT) && !polling) pollRemote(b);
        else if (b.flags & REMOTE_BUSY) timerStart(b, kBusyT, b.st->params.busyTimer);
        return;
    default:
        return;
    }
}

void connIdleTick(Pcb& b, uint32_t ms) {
    if (b.type != 2 || !b.inConnList) return;
    b.idle += ms;
    if (b.idle < b.st->params.idleTime) return;
    b.idle = 0;
    // Checks that a quiet remote is still there. The state stays as it is, unlike in pollRemote;
    // if no answer comes, the P timer's expiry moves on to an await state.
    if ((b.state == NORMAL || b.state == REJECT || b.state == BUSY) && !(b.flags & P_FLAG)) {
        sendS(b, readyCode(b), false, true);
        pollStarted(b);
        b.retry = 0;
    }
}

void connXidSeen(Pcb& b, const Rx& rx) {
    // Undoes the shift in xidExchange and clamps the result: 14 means 7, which becomes 5 if our
    // own k is 5, and 0 becomes 1. The caller must have made sure that info holds three bytes.
    b.k = uint8_t(std::max(1, std::min<int>(rx.info[2] >> 1, b.st->params.k)));
    if (!rx.command && rx.pf) timerStop(b, kXidT);
}

// The remote address must already be set. A return of 0 means only that SABME was sent; the
// outcome arrives as EV_CONNECTED or EV_DISCONNECTED.
int connConnect(Pcb& b) {
    if (b.state != ADM) return kEacces;
    b.k = b.st->params.k;
    b.n2 = b.st->params.n2;
    b.maxIField = b.st->params.maxIField;
    b.inConnList = true;
    b.retry = 0;
    b.flags &= ~S_FLAG;
    sendSabme(b);
    b.state = SETUP;
    return 0;
}

int connAccept(Pcb& b) {
    if (b.state != CONN) return kEacces;
    sendU(b, kUa, true, b.flags & F_FLAG);
    clearVariables(b);
    b.state = NORMAL;
    count(*b.st, kConnEstablished);
    xidExchange(b);
    return 0;
}

int connDisconnect(Pcb& b) {
    if (b.type == 1) {
        b.rsap = 0;
        std::memset(b.rmac, 0, 6);
        return 0;
    }
    switch (b.state) {
    case ADM: case SETUP: case RESET: case D_CONN: case ERROR:
        return kEacces;
    case CONN:
        sendU(b, kDm, true, b.flags & F_FLAG);
        toAdm(b);
        return 0;
    case RESET_CHECK:
        sendU(b, kDm, true, b.flags & F_FLAG);
        toAdm(b, true);
        return 0;
    case RESET_WAIT:
        if (b.flags & S_FLAG) {
            sendU(b, kDm, true, b.flags & F_FLAG);
            toAdm(b, true);
            return 0;
        }
        // Counted here because the later toAdm from D_CONN does not know that a reset was
        // involved.
        count(*b.st, kConnResetEnded);
        break;
    default:
        break;
    }
    sendU(b, kDisc, false, true);
    b.flags |= P_FLAG;
    timerStart(b, kAckT, b.st->params.ackTimer);
    timerStop(b, kPT);
    timerStop(b, kRejT);
    timerStop(b, kBusyT);
    b.retry = 0;
    b.state = D_CONN;
    return 0;
}

int connSend(Pcb& b, const uint8_t* data, size_t length) {
    // The await states refuse new data too, until the outstanding poll is answered.
    if (!b.inConnList || (b.state != NORMAL && b.state != BUSY && b.state != REJECT)) return kEacces;
    if (b.flags & REMOTE_BUSY) return kEio;
    if (length > b.maxIField) return kEmsgsize;
    b.unacked.emplace_back(data, data + length);
    b.vs = uint8_t(b.vs + 2);
    const bool poll = !(b.flags & P_FLAG);
    sendI(b, b.unacked.size() - 1, poll);
    if (poll) {
        pollStarted(b);
        b.retry = 0;
    }
    // A negative entry means the timer is not running. A running one is left alone, so steady
    // sending cannot postpone the check on the oldest frame.
    if (b.timers[kAckT] < 0) timerStart(b, kAckT, b.st->params.ackTimer);
    return 0;
}

int connRecvBusy(Pcb& b) {
    switch (b.state) {
    case NORMAL: case REJECT:
        if (!(b.flags & P_FLAG)) {
            sendS(b, kRnr, false, true);
            pollStarted(b);
        } else {
            sendS(b, kRnr, false, false);
        }
        // Remembers that a REJ was outstanding, so connRecvReady can return to the reject state
        // rather than forget the gap.
        b.flags = (b.flags & ~DATA_MASK) | (b.state == REJECT ? uint32_t(DATA_REJ) : 0u);
        b.state = BUSY;
        return 0;
    case AWAIT: case AWAIT_REJECT:
        sendS(b, kRnr, false, false);
        b.flags = (b.flags & ~DATA_MASK) | (b.state == AWAIT_REJECT ? uint32_t(DATA_REJ) : 0u);
        b.state = AWAIT_BUSY;
        return 0;
    case BUSY: case AWAIT_BUSY:
        return 0;
    default:
        return kEacces;
    }
}

int connRecvReady(Pcb& b) {
    const uint32_t data = b.flags & DATA_MASK;
    if (b.state == BUSY) {
        // Frames were thrown away while busy, so REJ asks for everything from vr on; if none were,
        // RR is enough to let the remote continue.
        if (data == DATA_DISCARDED) {
            if (!(b.flags & P_FLAG)) {
                sendS(b, kRej, false, true);
                pollStarted(b);
            } else {
                sendS(b, kRej, false, false);
            }
            timerStart(b, kRejT, b.st->params.rejTimer);
            b.state = REJECT;
        } else {
            sendS(b, kRr, false, false);
            b.state = data == DATA_REJ ? REJECT : NORMAL;
        }
        b.flags &= ~DATA_MASK;
        return 0;
    }
    if (b.state == AWAIT_BUSY) {
        if (data == DATA_DISCARDED) {
            // Sent without P because the await state already has a poll outstanding.
            sendS(b, kRej, false, false);
            timerStart(b, kRejT, b.st->params.rejTimer);
            b.state = AWAIT_REJECT;
        } else {
            sendS(b, kRr, false, false);
            b.state = data == DATA_REJ ? AWAIT_REJECT : AWAIT;
        }
        b.flags &= ~DATA_MASK;
        return 0;
    }
    return dataState(b.state) ? 0 : kEacces;
}

}  // namespace llc
