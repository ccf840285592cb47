// The LLC station of the LAN port: its MUX binding, the receive parser and dispatcher, the
// type-1 procedures (UI, TEST, XID), the transmit queue, the control-block look-ups and the
// 200-ms timer service.
#include <algorithm>
#include <cstring>

#include "config/dm/dm.h"
#include "config/keys/lan_port_keys.h"
#include "llc/link_frames.h"
#include "llc/llc.h"
#include "llc/llc_private.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"
#include "stack/mux/mux.h"

namespace llc {

namespace {

constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t kTickMs = 200;
constexpr int kTimerPriority = 50, kTimerStack = 128 * 1024;
bool g_started = false;
bool g_strict = false;

void drain(Station& st) {
    while (!st.txq.empty()) {
        int rc = frameSend(st.cookie, st.txq.front());
        if (rc == END_ERR_BLOCK) return;   // the MUX's restart routine drains the rest
        if (rc != MUX_OK) count(st, kTxDropped);
        st.txq.pop_front();
    }
}

int rcvEther(void*, long, M_BLK_ID chain, LL_HDR_INFO*, void* spare) {
    auto* st = static_cast<Station*>(spare);
    std::vector<uint8_t> f = frameBytes(chain);
    if (f.size() < size_t(kEtherHeader)) return 0;
    const size_t length = size_t(f[12] << 8 | f[13]);
    if (length > size_t(st->mtu)) return 0;   // not ours: the other protocols of the port
    netMblkClChainFree(chain);
    NetGuard g(netLock());
    if (!st->enabled) return 1;
    Rx rx;
    rx.st = st;
    std::memcpy(rx.lmac, f.data(), 6);
    std::memcpy(rx.rmac, f.data() + 6, 6);
    if (f.size() - kEtherHeader < length || !parseFrame(f.data() + kEtherHeader, length, &rx)) {
        count(*st, kBadFrames);
        return 1;
    }
    dispatch(rx);
    return 1;
}

int shutdownRtn(void*, void*) {
    llc_Shutdown();
    return 0;
}

int restartRtn(void*, void* spare) {
    NetGuard g(netLock());
    drain(*static_cast<Station*>(spare));
    return 0;
}

void errorRtn(END_OBJ*, END_ERR*, void*) {}

int timerTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t) {
    const int rate = sysClkRateGet();
    const int ticks = std::max(1, rate * int(kTickMs) / 1000);
    for (;;) {
        taskDelay(ticks);
        llc_TimerFast();
    }
    return 0;
}

void echoTest(Rx& rx) {
    const uint8_t control = uint8_t(kTest | (rx.pf ? kPf : 0));
    transmit(*rx.st, rx.rmac, rx.ssap, rx.dsap, true, &control, 1, rx.data, rx.length);
}

void answerXid(Rx& rx) {
    const uint8_t control = uint8_t(kXid | (rx.pf ? kPf : 0));
    const uint8_t info[3] = {kXidFormat, kXidClass, uint8_t(rx.st->params.k << 1)};
    transmit(*rx.st, rx.rmac, rx.ssap, rx.dsap, true, &control, 1, info, 3);
}

Pcb* findType1(const uint8_t* mac, uint8_t sap) {
    for (Pcb* b : blocks())
        if (b->type == 1 && b->bound && b->lsap == sap && sap &&
            (macIsZero(b->lmac) || macIsZero(mac) || std::memcmp(b->lmac, mac, 6) == 0))
            return b;
    return nullptr;
}

}  // namespace

std::vector<Station*>& stations() {
    static auto& v = *new std::vector<Station*>;
    return v;
}

std::vector<Pcb*>& blocks() {
    static auto& v = *new std::vector<Pcb*>;
    return v;
}

bool macIsZero(const uint8_t* mac) {
    static const uint8_t zero[6] = {};
    return std::memcmp(mac, zero, 6) == 0;
}

bool strictMode() { return g_strict; }
void setStrictMode(bool on) { g_strict = on; }

void count(Station& st, Counter c) { ++st.counters[c]; }

bool parseFrame(const uint8_t* p, size_t n, Rx* rx) {
    if (n < 3) return false;
    rx->dsap = p[0];
    rx->group = p[0] & 1;
    rx->command = !(p[1] & 1);
    rx->ssap = uint8_t(p[1] & 0xFE);
    const uint8_t c = p[2];
    size_t header = 3;
    if ((c & 1) == 0 || (c & 3) == 1) {
        if (n < 4) return false;
        rx->pf = p[3] & 1;
        rx->nr = uint8_t(p[3] & 0xFE);
        if ((c & 1) == 0) {
            rx->code = kIFrame;
            rx->ns = c;
        } else {
            rx->code = c;
            if (c != kRr && c != kRnr && c != kRej) return false;
        }
        header = 4;
    } else {
        rx->code = uint8_t(c & ~kPf);
        rx->pf = c & kPf;
        switch (rx->code) {
        case kFrmr:
            if (n < 8) return false;
            std::memcpy(rx->info, p + 3, 5);
            break;
        case kXid:
            if (n < 6) return false;
            if (p[3] != kXidFormat || ((p[4] & 3) != 1 && (p[4] & 3) != 3) || (p[5] >> 1) == 0)
                return false;
            std::memcpy(rx->info, p + 3, 3);
            header = 6;
            break;
        case kUi: case kTest: case kSabme: case kUa: case kDisc: case kDm:
            break;
        default:
            return false;
        }
    }
    rx->data = p + header;
    rx->length = n - header;
    return true;
}

Pcb* findConnection(const uint8_t* lmac, uint8_t lsap, const uint8_t* rmac, uint8_t rsap) {
    for (Pcb* b : blocks()) {
        if (b->type != 2 || !b->inConnList || b->lsap != lsap || b->rsap != rsap || !lsap) continue;
        if (std::memcmp(b->rmac, rmac, 6) != 0) continue;
        if (!macIsZero(b->lmac) && !macIsZero(lmac) && std::memcmp(b->lmac, lmac, 6) != 0) continue;
        return b;
    }
    return nullptr;
}

bool sapActive(uint8_t sap) {
    for (Pcb* b : blocks())
        if (b->lsap == sap && (b->bound || b->inConnList)) return true;
    return false;
}

size_t sendLength(const Pcb& b) {
    if (b.type == 1) {
        if (b.st) return size_t(b.st->mtu - 21);
        int smallest = 0;
        for (Station* s : stations()) smallest = smallest ? std::min(smallest, s->mtu) : s->mtu;
        return smallest ? size_t(smallest - 21) : 0;
    }
    if (b.type != 2 || (b.flags & REMOTE_BUSY) || b.unacked.size() >= b.k) return 0;
    if (b.state != NORMAL && b.state != BUSY && b.state != REJECT) return 0;
    return b.maxIField;
}

void dispatch(Rx& rx) {
    Station& st = *rx.st;
    const uint8_t* local = std::memcmp(rx.lmac, kBroadcast, 6) == 0 ? st.mac : rx.lmac;
    switch (rx.code) {
    case kUi: {
        count(st, rx.command ? kUiCmdRcvd : kUiRspRcvd);
        Pcb* b = findType1(local, rx.dsap);
        if (!b || !b->cb) return;
        if (b->rsap && (b->rsap != rx.ssap || std::memcmp(b->rmac, rx.rmac, 6) != 0)) return;
        b->cb(*b, EV_DATA, rx.data, rx.length);
        return;
    }
    case kTest:
        count(st, rx.command ? kTestCmdRcvd : kTestRspRcvd);
        if (rx.command && (rx.dsap == 0 || sapActive(rx.dsap))) echoTest(rx);
        return;
    case kXid: {
        count(st, rx.command ? kXidCmdRcvd : kXidRspRcvd);
        if (Pcb* b = findConnection(local, rx.dsap, rx.rmac, rx.ssap)) connXidSeen(*b, rx);
        if (rx.command && (rx.dsap == 0 || sapActive(rx.dsap))) answerXid(rx);
        return;
    }
    default:
        break;
    }
    if (rx.code == kIFrame) count(st, rx.command ? kICmdRcvd : kIRspRcvd);
    std::memcpy(rx.lmac, local, 6);
    Pcb* b = findConnection(local, rx.dsap, rx.rmac, rx.ssap);
    connRx(b, rx);
    // The block may be gone; look it up again before offering send space.
    b = findConnection(local, rx.dsap, rx.rmac, rx.ssap);
    if (b && b->cb && sendLength(*b) > 0) b->cb(*b, EV_SEND_SPACE, nullptr, 0);
}

int transmit(Station& st, const uint8_t* dmac, uint8_t dsap, uint8_t ssap, bool response,
             const uint8_t* control, int controlBytes, const uint8_t* info, size_t infoBytes) {
    if (!st.enabled) return 0;
    const size_t llcBytes = 2 + size_t(controlBytes) + infoBytes;
    if (llcBytes > size_t(st.mtu)) return kEmsgsize;
    const uint8_t c = control[0];
    const uint8_t code = controlBytes == 2 ? ((c & 1) == 0 ? kIFrame : c) : uint8_t(c & ~kPf);
    switch (code) {
    case kXid: count(st, response ? kXidRspSent : kXidCmdSent); break;
    case kTest: count(st, response ? kTestRspSent : kTestCmdSent); break;
    case kUi: count(st, response ? kUiRspSent : kUiCmdSent); break;
    case kIFrame: count(st, response ? kIRspSent : kICmdSent); break;
    default: break;
    }
    if (st.txq.size() >= st.params.txQueueLimit) {
        count(st, kTxDropped);
        return kEnobufs;
    }
    std::vector<uint8_t> f(size_t(kEtherHeader) + llcBytes);
    std::memcpy(f.data(), dmac, 6);
    std::memcpy(f.data() + 6, st.mac, 6);
    f[12] = uint8_t(llcBytes >> 8);
    f[13] = uint8_t(llcBytes);
    f[14] = dsap;
    f[15] = uint8_t(ssap | (response ? 1 : 0));
    std::memcpy(f.data() + 16, control, size_t(controlBytes));
    if (infoBytes) std::memcpy(f.data() + 16 + controlBytes, info, infoBytes);
    st.txq.push_back(std::move(f));
    drain(st);
    return 0;
}

void timerStart(Pcb& b, int id, uint32_t ms) { b.timers[id] = int(ms); }
void timerStop(Pcb& b, int id) { b.timers[id] = -1; }

void unlinkBlock(Pcb& b) {
    auto& v = blocks();
    v.erase(std::remove(v.begin(), v.end(), &b), v.end());
}

void freeBlock(Pcb* b) {
    unlinkBlock(*b);
    delete b;
}

Station* stationByName(const char* name) {
    for (Station* s : stations())
        if (s->ifName == name) return s;
    return nullptr;
}

void stationReadMac(Station& st) {
    uint8_t mac[6] = {};
    if (muxIoctl(st.cookie, EIOCGADDR, reinterpret_cast<char*>(mac)) == 0 && !macIsZero(mac))
        std::memcpy(st.mac, mac, 6);
}

}  // namespace llc

using namespace llc;

extern "C" {

int llc_Startup(void) {
    NetGuard g(netLock());
    if (g_started) return 0;
    char name[16] = {};
    uint32_t unit = 0;
    if (dmGetString(cKeyLanDeviceName, name, sizeof name, 0) < 0 ||
        dmGetUint32(cKeyLanDeviceUnit, &unit, 0) < 0)
        return -1;
    END_OBJ* end = endFindByName(name, int(unit));
    if (!end || end->mib2Tbl.ifType != M2_ifType_ethernet_csmacd) return -1;
    auto* st = new Station;
    st->ifName = std::string(name) + std::to_string(unit);
    st->mtu = end->mib2Tbl.ifMtu > 0 ? end->mib2Tbl.ifMtu : 1500;
    st->params.maxIField = uint16_t(st->mtu - 4);
    st->cookie = muxBind(name, int(unit), rcvEther, shutdownRtn, restartRtn, errorRtn,
                         MUX_PROTO_LLC, "LLC 802.3", st);
    if (!st->cookie) {
        delete st;
        return -1;
    }
    stationReadMac(*st);
    stations().push_back(st);
    llcSocketsRegister();
    g_started = true;
    taskSpawn("tLlcTimer", kTimerPriority, 0, kTimerStack, timerTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return 0;
}

void llc_Shutdown(void) {
    NetGuard g(netLock());
    g_started = false;
    for (Station* s : stations()) s->enabled = false;
    std::vector<Pcb*> all = blocks();
    for (Pcb* b : all) {
        if (b->cb) b->cb(*b, EV_SHUTDOWN, nullptr, 0);
        else freeBlock(b);
    }
    for (Station* s : stations()) {
        s->txq.clear();
        muxUnbind(s->cookie, MUX_PROTO_LLC, rcvEther);
    }
}

void llc_Disable(void) {
    NetGuard g(netLock());
    for (Station* s : stations()) s->enabled = false;
}

void llc_TimerFast(void) {
    NetGuard g(netLock());
    std::vector<Pcb*> all = blocks();
    for (Pcb* b : all) {
        if (std::find(blocks().begin(), blocks().end(), b) == blocks().end()) continue;
        for (int id = 0; id < kTimerCount; ++id) {
            if (b->timers[id] < 0) continue;
            b->timers[id] -= int(kTickMs);
            if (b->timers[id] > 0) continue;
            b->timers[id] = -1;
            connTimer(*b, id);
            if (std::find(blocks().begin(), blocks().end(), b) == blocks().end()) break;
        }
    }
    all = blocks();
    for (Pcb* b : all)
        if (std::find(blocks().begin(), blocks().end(), b) != blocks().end()) connIdleTick(*b, kTickMs);
}

}  // extern "C"
