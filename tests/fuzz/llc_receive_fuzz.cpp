// libFuzzer target of the LLC and raw MAC receive paths: an input is a script of received
// frames from four remote stations, timer ticks, the socket side's requests (accept, send,
// busy, ready, disconnect, connect) and strict-mode switches, run through the LLC parser, the
// dispatcher and the type-2 connection component with a listener on SAP 0xB4. Every frame the
// station sends is parsed back and must be well formed; every frame is also offered to the
// raw MAC sockets' header parser. Each received frame comes from an exact-size copy, so that
// the sanitizers see any read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "llc/llc_private.h"
#include "llc/mac_frame.h"

namespace llc {

// The station's transmit: the frame the card would send, checked instead of sent.
int transmit(Station& st, const uint8_t* dmac, uint8_t dsap, uint8_t ssap, bool response,
             const uint8_t* control, int controlBytes, const uint8_t* info, size_t infoBytes) {
    std::vector<uint8_t> f{dsap, uint8_t(ssap | (response ? 1 : 0))};
    f.insert(f.end(), control, control + controlBytes);
    if (infoBytes) f.insert(f.end(), info, info + infoBytes);
    Rx rx;
    if (!parseFrame(f.data(), f.size(), &rx)) __builtin_trap();
    (void)st;
    (void)dmac;
    return 0;
}

}  // namespace llc

using namespace llc;

namespace {

Station g_station;
const uint8_t kCard[6] = {0x02, 0, 0, 0, 0, 0x10};

Pcb* connectionEvent(Pcb& b, int ev, const uint8_t*, size_t length);

Pcb* newBlock() {
    auto* b = new Pcb;
    b->type = 2;
    b->st = &g_station;
    b->cb = connectionEvent;
    blocks().insert(blocks().begin(), b);
    return b;
}

size_t g_received = 0;

Pcb* connectionEvent(Pcb& b, int ev, const uint8_t*, size_t length) {
    switch (ev) {
    case EV_INCOMING:
        return newBlock();
    case EV_DATA:
        g_received += length;
        if (g_received % 3 == 0) connRecvBusy(b);
        return nullptr;
    case EV_RESET:
        connDisconnect(b);
        return nullptr;
    default:
        return nullptr;
    }
}

void userRequest(uint8_t op, uint8_t which) {
    auto& all = blocks();
    if (all.empty()) return;
    Pcb& b = *all[which % all.size()];
    if (b.listener || b.type != 2) return;
    static const uint8_t data[1496] = {};
    switch (op % 6) {
    case 0: connAccept(b); break;
    case 1: connSend(b, data, size_t(which) * 7 % sizeof data); break;
    case 2: connRecvBusy(b); break;
    case 3: connRecvReady(b); break;
    case 4: connDisconnect(b); break;
    default:
        if (b.state == ADM && !b.inConnList) {
            b.rmac[0] = 0x02;
            b.rmac[5] = uint8_t(which & 3);
            b.rsap = 0x04;
            b.lsap = 0xB4;
            connConnect(b);
        }
        break;
    }
}

void setUp() {
    if (!stations().empty()) return;
    std::memcpy(g_station.mac, kCard, 6);
    g_station.mtu = 1500;
    g_station.params.maxIField = 1496;
    g_station.params.k = 7;
    g_station.enabled = true;
    stations().push_back(&g_station);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    Pcb* listener = newBlock();
    listener->bound = listener->listener = true;
    listener->lsap = 0xB4;
    Pcb* datagram = newBlock();
    datagram->type = 1;
    datagram->bound = true;
    datagram->lsap = 0xF8;
    setStrictMode(false);
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++];
        if (op % 4 == 0) {
            runTimers(200 * (1 + (op >> 2) % 60));
        } else if (op % 4 == 1 && i < size) {
            const size_t want = data[i++];
            const size_t n = std::min<size_t>(want, size - i);
            std::vector<uint8_t> frame(data + i, data + i + n);   // exact size
            i += n;
            MacRx mac;
            if (macParseFrame(frame.data(), frame.size(), &mac) &&
                (mac.header > mac.end || mac.end > frame.size()))
                __builtin_trap();
            Rx rx;
            rx.st = &g_station;
            std::memcpy(rx.lmac, kCard, 6);
            rx.rmac[0] = 0x02;
            rx.rmac[5] = uint8_t(op >> 6);
            if (parseFrame(frame.data(), frame.size(), &rx)) dispatch(rx);
        } else if (op % 4 == 2 && i < size) {
            userRequest(op >> 2, data[i++]);
        } else {
            setStrictMode(op & 0x10);
        }
    }
    std::vector<Pcb*> all = blocks();
    for (Pcb* b : all) freeBlock(b);
    g_received = 0;
    return 0;
}
