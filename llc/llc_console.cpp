// Debug-console command "llc": the LLC stations with their counters and every control block
// with its connection state, as the stack holds them.
#include <cstdio>

#include "llc/llc_private.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/entry/entry.h"
#include "platform/ezj/ezj.h"

namespace llc {

namespace {

int llcCommand(const char*) {
    NetGuard g(netLock());
    for (Station* st : stations()) {
        kkprintf("llc: station %s %02x:%02x:%02x:%02x:%02x:%02x %s k %u n2 %u maxI %u queue %u\n",
                 st->ifName.c_str(), st->mac[0], st->mac[1], st->mac[2], st->mac[3], st->mac[4],
                 st->mac[5], st->enabled ? "enabled" : "disabled", st->params.k, st->params.n2,
                 st->params.maxIField, unsigned(st->txq.size()));
        kkprintf("llc: counters");
        for (uint32_t c : st->counters) kkprintf(" %u", c);
        kkprintf("\n");
    }
    for (Pcb* b : blocks()) {
        const OwnSocket* s = b->sock;
        kkprintf("llc: block type %d sap 0x%02x remote 0x%02x state %d flags 0x%x vr %u vs %u "
                 "unacked %u retry %u k %u%s%s rcv %u snd %u\n",
                 b->type, b->lsap, b->rsap, b->state, b->flags, b->vr >> 1, b->vs >> 1,
                 unsigned(b->unacked.size()), b->retry, b->k, b->listener ? " listening" : "",
                 b->inConnList ? " connected" : "", s ? unsigned(s->rcvBytes) : 0u,
                 s ? unsigned(s->snd.size()) : 0u);
    }
    return 0;
}

}  // namespace

}  // namespace llc

ZJ_CTOR(registerLlcCommand) {
    dbgConsoleAddCommand("llc", "llc: the stations, their counters and the control blocks", llc::llcCommand);
}
