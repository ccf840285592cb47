// "/dev/trapman": readers inside the card that want the printer's PML traps register a trap
// identifier for a printer port, read the traps as records, and acknowledge them; the printer
// hears the acknowledgement (0x87 and the highest status) once every reader that asked to
// acknowledge has. The registrations are the internal trap table (three entries of three
// contexts per port), asked of the printer like the destinations' traps. The debug console's
// "trapman" command is such a reader.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "printerlink/printerlink.h"
#include "snmp/base/agent_shared.h"
#include "snmp/traps/trap_private.h"
#include "snmp/traps/trap_manager.h"

using namespace printerlink;

namespace {

constexpr int kPorts = 4, kEntries = 3, kContexts = 3;
constexpr int kErrInvalid = EINVAL, kErrNoSpace = 28;

class TrapManager;

// One open of the device: the trap records waiting for its reader.
class TrapContext : public VxwDeviceContext {
public:
    explicit TrapContext(VxwDevice* d) : VxwDeviceContext(d) {}
    std::deque<TrapManRecord> queue;
    uint32_t current = 0;   // the request identifier of the record read last
};

struct Entry {
    uint32_t count = 0;   // 0: free
    uint32_t oid[8] = {};
    uint8_t ackMask = 0;
    TrapContext* slot[kContexts] = {};
    bool pending = false;
};

struct Port {
    Entry entries[kEntries];
    int pendingAcks = 0;
    uint8_t highestStatus = 0;
};

bool sameOid(const Entry& e, const uint32_t* oid, uint32_t count) {
    return e.count == count && std::memcmp(e.oid, oid, 4 * count) == 0;
}

bool noContext(const Entry& e) {
    for (auto* c : e.slot)
        if (c) return false;
    return true;
}

class TrapManager : public VxwDevice {
public:
    TrapManager() : VxwDevice("/dev/trapman") {}

    VxwDeviceContext* open(const char*, int, int) override { return new TrapContext(this); }

    int close(VxwDeviceContext* context) override {
        auto* c = static_cast<TrapContext*>(context);
        std::vector<Entry> emptied;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (Port& p : ports_)
                for (Entry& e : p.entries)
                    for (int s = 0; s < kContexts; ++s)
                        if (e.slot[s] == c) leave(p, e, s, &emptied);
        }
        for (const Entry& e : emptied) withdrawFromPrinter(e);
        delete c;
        return 0;
    }

    int read(VxwDeviceContext* context, char* buffer, int length) override {
        auto* c = static_cast<TrapContext*>(context);
        if (length < int(sizeof(TrapManRecord))) return errno = kErrInvalid, -1;
        std::lock_guard<std::mutex> hold(lock_);
        if (c->queue.empty()) return 0;
        std::memcpy(buffer, &c->queue.front(), sizeof(TrapManRecord));
        c->current = c->queue.front().requestId;
        c->queue.pop_front();
        return int(sizeof(TrapManRecord));
    }

    int ioctl(VxwDeviceContext* context, int command, intptr_t argument) override {
        auto* c = static_cast<TrapContext*>(context);
        switch (command) {
        case FIOSELECT: {
            auto* node = reinterpret_cast<SEL_WAKEUP_NODE*>(argument);
            handleSelect(context, node);
            std::lock_guard<std::mutex> hold(lock_);
            if (selWakeupType(node) == SELREAD && !c->queue.empty()) wakeupReader(context);
            return 0;
        }
        case FIOUNSELECT: handleUnselect(context, reinterpret_cast<SEL_WAKEUP_NODE*>(argument)); return 0;
        case TRAPMAN_REGISTER: return registerTrap(c, reinterpret_cast<const TrapManRegistration*>(argument));
        case TRAPMAN_WITHDRAW: return withdraw(c, reinterpret_cast<const TrapManRegistration*>(argument));
        case TRAPMAN_ACK: return acknowledge(c, reinterpret_cast<const TrapManAck*>(argument));
        case TRAPMAN_FORGET: {
            std::lock_guard<std::mutex> hold(lock_);
            if (c->current == uint32_t(argument)) c->current = 0;
            return 0;
        }
        default: return VxwDevice::ioctl(context, command, argument);
        }
    }

    // 1 when a reader acknowledges the trap (the caller must not), else 0.
    int TrapThrow(const TrapManRecord& trap) {
        if (trap.port >= kPorts) {
            kkprintf("trapman: printer port %u unknown\n", unsigned(trap.port));
            return 1;
        }
        std::lock_guard<std::mutex> hold(lock_);
        Port& p = ports_[trap.port];
        for (Entry& e : p.entries) {
            if (e.count == 0 || !sameOid(e, trap.oid, trap.oidCount)) continue;
            bool delivered = false;
            for (TrapContext* c : e.slot) {
                if (!c) continue;
                c->queue.push_back(trap);
                wakeupReader(c);
                delivered = true;
            }
            if (!delivered) {
                e = Entry{};
                return 0;
            }
            if (e.ackMask == 0) return 0;
            if (!e.pending) {
                e.pending = true;
                ++p.pendingAcks;
            }
            return 1;
        }
        return 0;
    }

    bool wants(const uint32_t* oid, uint32_t count) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Port& p : ports_)
            for (const Entry& e : p.entries)
                if (e.count && sameOid(e, oid, count)) return true;
        return false;
    }

    void each(const std::function<void(const uint32_t*, uint32_t)>& f) {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Port& p : ports_)
            for (const Entry& e : p.entries)
                if (e.count) f(e.oid, e.count);
    }

private:
    static bool valid(const TrapManRegistration* r) {
        return r && r->oidCount >= 1 && r->oidCount <= 8 && r->port < kPorts;
    }

    int registerTrap(TrapContext* c, const TrapManRegistration* r) {
        if (!valid(r)) return errno = kErrInvalid, -1;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            Port& p = ports_[r->port];
            Entry* entry = nullptr;
            for (Entry& e : p.entries)
                if (e.count && sameOid(e, r->oid, r->oidCount)) entry = &e;
            if (!entry) {
                for (Entry& e : p.entries)
                    if (!entry && e.count == 0) entry = &e;
                if (!entry) return errno = kErrNoSpace, -1;
                *entry = Entry{};
                entry->count = r->oidCount;
                std::memcpy(entry->oid, r->oid, 4 * r->oidCount);
                fresh = true;
            }
            int free = -1;
            for (int s = 0; s < kContexts; ++s) {
                if (entry->slot[s] == c) return 0;
                if (free < 0 && !entry->slot[s]) free = s;
            }
            if (free < 0) return errno = kErrNoSpace, -1;
            entry->slot[free] = c;
            if (r->acknowledge) entry->ackMask |= uint8_t(1u << free);
        }
        // A new identifier is asked of the printer (refused: the registration is undone).
        if (fresh && dispatchChangeRequest(kPmlTrapRegister, r->oid, r->oidCount) != 0) {
            withdraw(c, r);
            return errno = kErrInvalid, -1;
        }
        return 0;
    }

    int withdraw(TrapContext* c, const TrapManRegistration* r) {
        if (!valid(r)) return errno = kErrInvalid, -1;
        std::vector<Entry> emptied;
        {
            std::lock_guard<std::mutex> hold(lock_);
            Port& p = ports_[r->port];
            for (Entry& e : p.entries)
                if (e.count && sameOid(e, r->oid, r->oidCount))
                    for (int s = 0; s < kContexts; ++s)
                        if (e.slot[s] == c) leave(p, e, s, &emptied);
        }
        for (const Entry& e : emptied) withdrawFromPrinter(e);
        return 0;
    }

    int acknowledge(TrapContext* c, const TrapManAck* a) {
        if (!a || a->oidCount < 1 || a->oidCount > 8 || a->port >= kPorts) return errno = kErrInvalid, -1;
        bool send = false;
        uint8_t status = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            Port& p = ports_[a->port];
            Entry* entry = nullptr;
            int slot = -1;
            for (Entry& e : p.entries)
                if (e.count && sameOid(e, a->oid, a->oidCount))
                    for (int s = 0; s < kContexts; ++s)
                        if (e.slot[s] == c) entry = &e, slot = s;
            // Only a context that asked to acknowledge may.
            if (!entry || !(entry->ackMask >> slot & 1)) return errno = kErrInvalid, -1;
            if (!entry->pending) return 0;
            entry->pending = false;
            if (a->status > p.highestStatus) p.highestStatus = a->status;
            if (--p.pendingAcks <= 0) {
                p.pendingAcks = 0;
                send = true;
                status = p.highestStatus;
                p.highestStatus = 0;
            }
        }
        if (send) trapAcknowledgePrinter(status);
        return 0;
    }

    // The context leaves slot s of the entry; an entry left without contexts is freed (its
    // pending acknowledgement with it) and returned for withdrawal.
    void leave(Port& p, Entry& e, int s, std::vector<Entry>* emptied) {
        e.slot[s] = nullptr;
        e.ackMask &= uint8_t(~(1u << s));
        if (!noContext(e)) return;
        if (e.pending && --p.pendingAcks < 0) p.pendingAcks = 0;
        emptied->push_back(e);
        e = Entry{};
    }

    static void withdrawFromPrinter(const Entry& e) {
        if (pmlTrapOidInUsed(e.oid, e.count) || passthruTableHolds(e.oid, e.count)) return;
        dispatchChangeRequest(kPmlTrapWithdraw, e.oid, e.count);
    }

    std::mutex lock_;
    Port ports_[kPorts];
};

TrapManager* pStaticTrapMan = nullptr;

// ---- the console's reader ------------------------------------------------------------------

int consoleFd = -1;
TrapManRegistration consoleReg{};

bool parseOid(const char* text, uint32_t* oid, uint32_t* count) {
    *count = 0;
    while (*text && *count < 8) {
        char* end = nullptr;
        oid[(*count)++] = uint32_t(std::strtoul(text, &end, 10));
        if (end == text) return false;
        text = *end == '.' ? end + 1 : end;
        if (*end && *end != '.') return false;
    }
    return *count > 0 && !*text;
}

int trapmanCommand(const char* args) {
    char verb[16] = {}, oidText[128] = {};
    const int n = std::sscanf(args ? args : "", "%15s %127s", verb, oidText);
    if (n >= 2 && std::strcmp(verb, "open") == 0) {
        if (consoleFd < 0) consoleFd = vx::open("/dev/trapman", 2, 0);
        consoleReg = TrapManRegistration{};
        consoleReg.acknowledge = 1;
        if (consoleFd < 0 || !parseOid(oidText, consoleReg.oid, &consoleReg.oidCount) ||
            vx::ioctl(consoleFd, TRAPMAN_REGISTER, reinterpret_cast<intptr_t>(&consoleReg)) < 0) {
            kkprintf("trapman: not registered\n");
            return -1;
        }
        kkprintf("trapman: registered %s\n", oidText);
        return 0;
    }
    if (n >= 1 && std::strcmp(verb, "read") == 0 && consoleFd >= 0) {
        TrapManRecord r;
        const int got = vx::read(consoleFd, reinterpret_cast<char*>(&r), sizeof r);
        if (got != int(sizeof r)) {
            kkprintf("trapman: none\n");
            return 0;
        }
        std::string oid;
        for (uint32_t i = 0; i < r.oidCount; ++i) oid += (i ? "." : "") + std::to_string(r.oid[i]);
        kkprintf("trapman: trap %s port %u type 0x%02x length %u\n", oid.c_str(), unsigned(r.port),
                 unsigned(r.type), unsigned(r.valueLength));
        TrapManAck a{};
        a.oidCount = r.oidCount;
        std::memcpy(a.oid, r.oid, sizeof a.oid);
        a.port = r.port;
        vx::ioctl(consoleFd, TRAPMAN_ACK, reinterpret_cast<intptr_t>(&a));
        return 0;
    }
    if (n >= 1 && std::strcmp(verb, "close") == 0 && consoleFd >= 0) {
        vx::close(consoleFd);
        consoleFd = -1;
        kkprintf("trapman: closed\n");
        return 0;
    }
    kkprintf("trapman: usage: trapman open OID | read | close\n");
    return -1;
}

}  // namespace

void trapManagerCreate(void) {
    if (pStaticTrapMan) return;
    pStaticTrapMan = new TrapManager();   // lives as long as the module
    dbgConsoleAddCommand("trapman", "a reader of /dev/trapman: open OID | read (and acknowledge) | close",
                         trapmanCommand);
}

int TrapThrow(const TrapManRecord& trap) { return pStaticTrapMan ? pStaticTrapMan->TrapThrow(trap) : 0; }

bool iTrapOidInUsed(const uint32_t* oid, uint32_t count) {
    return pStaticTrapMan && pStaticTrapMan->wants(oid, count);
}

void iTrapTableEach(const std::function<void(const uint32_t*, uint32_t)>& f) {
    if (pStaticTrapMan) pStaticTrapMan->each(f);
}
