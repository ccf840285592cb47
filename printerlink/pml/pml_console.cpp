// The debug console's "pml" command: PML requests to the printer by hand, before the
// services that normally send them exist.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "printerlink/pml/pml.h"
#include "printerlink/printerlink.h"

namespace printerlink {

namespace {
constexpr uint32_t kTimeout = 5000000;
constexpr int kWalkLimit = 2000;
constexpr int kListenPriority = 70;
constexpr int kListenStack = 8192;

bool parseOid(const char* text, uint32_t* oid, uint32_t* count) {
    *count = 0;
    if (*text == '.') ++text;
    while (*text) {
        char* end = nullptr;
        unsigned long v = strtoul(text, &end, 10);
        if (end == text || *count >= uint32_t(kPmlMaxOid)) return false;
        oid[(*count)++] = uint32_t(v);
        if (*end == '.') ++end;
        else if (*end) return false;
        text = end;
    }
    return *count > 0;
}

std::string oidText(const uint32_t* oid, uint32_t count) {
    std::string s;
    for (uint32_t i = 0; i < count; ++i) s += (i ? "." : "") + std::to_string(oid[i]);
    return s;
}

const char* typeName(uint8_t type) {
    switch (type) {
    case kPmlTypeOid: return "oid";
    case kPmlTypeEnum: return "enum";
    case kPmlTypeSigned: return "signed";
    case kPmlTypeReal: return "real";
    case kPmlTypeString: return "string";
    case kPmlTypeBinary: return "binary";
    case kPmlTypeNull: return "null";
    case kPmlTypeCollection: return "collection";
    default: return "?";
    }
}

// The value as the printer's own listing writes it.
std::string valueText(uint8_t type, const uint8_t* v, int n) {
    if (type == kPmlTypeEnum || type == kPmlTypeSigned) {
        uint32_t x = 0;
        if (n == 4) memcpy(&x, v, 4);
        return type == kPmlTypeSigned ? std::to_string(int32_t(x)) : std::to_string(x);
    }
    if (type == kPmlTypeOid) return oidText(reinterpret_cast<const uint32_t*>(v), uint32_t(n / 4));
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (v[i] >= 0x20 && v[i] < 0x7f && v[i] != '\\') {
            s += char(v[i]);
        } else {
            char e[8];
            snprintf(e, sizeof e, "\\x%02x", unsigned(v[i]));
            s += e;
        }
    }
    return s;
}

void printFailure(const char* what) { kkprintf("pml: %s failed, errno %d\n", what, errno); }

int walk(uint32_t* oid, uint32_t count) {
    uint32_t prefix[kPmlMaxOid];
    memcpy(prefix, oid, count * 4);
    uint32_t prefixLength = count;
    int objects = 0;
    for (int i = 0; i < kWalkLimit; ++i) {
        uint8_t type = 0;
        uint8_t v[kPmlValueBuffer];
        int n = pmlAccessNext(oid, &count, &type, v, sizeof v, kTimeout, 0);
        if (n < 0) break;
        if (count < prefixLength || memcmp(oid, prefix, prefixLength * 4) != 0) break;
        kkprintf("pml: %s %s %s\n", oidText(oid, count).c_str(), typeName(type), valueText(type, v, n).c_str());
        ++objects;
    }
    kkprintf("pml: walk of %s: %d objects\n", oidText(prefix, prefixLength).c_str(), objects);
    return 0;
}

int listenTraps(intptr_t count, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
    int fd = vx::open("/dev/hlio/pmlTrap.0", O_RDWR_FW, 0);
    if (fd < 0) {
        printFailure("trap channel open");
        return 0;
    }
    kkprintf("pml: listening for %d traps\n", int(count));
    for (int got = 0; got < count;) {
        uint8_t d[kPmlMaxDatagram];
        int n = pmlReadFromBackplane(fd, 60000000, sizeof d, d);
        if (n < 0) break;
        if (n == 0) continue;
        PmlRequest trap;
        uint8_t v[kPmlValueBuffer];
        trap.value = v;
        // Every object of the datagram, one after the other.
        do {
            if (pmlTrapRequestDecode(d, uint32_t(n), &trap) < 0) break;
            if (trap.type == kPmlTypeError) continue;
            uint32_t bytes = trap.type == kPmlTypeOid ? trap.valueLength * 4 : trap.valueLength;
            kkprintf("pml: trap %s %s %s\n", oidText(trap.oid, trap.oidLength).c_str(), typeName(trap.type),
                     valueText(trap.type, v, int(bytes)).c_str());
        } while (trap.timeout);
        // The printer waits for the outcome of each trap datagram.
        const char ack[2] = {char(kPmlReplyBit | kPmlTrap), 0};
        if (vx::write(fd, ack, sizeof ack) != int(sizeof ack)) printFailure("trap acknowledgement");
        ++got;
    }
    vx::close(fd);
    return 0;
}

// pml get OID | next OID | walk OID | set OID TYPE VALUE | register OID | withdraw OID | listen N
int pmlCommand(const char* args) {
    char verb[16] = {}, oidArg[256] = {}, typeArg[16] = {};
    int consumed = 0;
    if (!args || sscanf(args, "%15s %255s %15s %n", verb, oidArg, typeArg, &consumed) < 2) {
        kkprintf("usage: pml get|next|walk|register|withdraw OID | set OID TYPE VALUE | listen COUNT\n");
        return 0;
    }
    if (strcmp(verb, "listen") == 0) {
        int count = atoi(oidArg);
        taskSpawn("tPmlListen", kListenPriority, 0, kListenStack, listenTraps, count > 0 ? count : 1, 0, 0, 0, 0,
                  0, 0, 0, 0, 0);
        return 0;
    }
    uint32_t oid[kPmlMaxOid];
    uint32_t count = 0;
    if (!parseOid(oidArg, oid, &count)) {
        kkprintf("pml: bad object identifier %s\n", oidArg);
        return 0;
    }
    uint8_t v[kPmlValueBuffer];
    if (strcmp(verb, "get") == 0 || strcmp(verb, "next") == 0) {
        uint8_t type = 0;
        int n = verb[0] == 'g' ? pmlAccessGet(oid, count, 0, v, sizeof v, kTimeout, 0)
                               : pmlAccessNext(oid, &count, &type, v, sizeof v, kTimeout, 0);
        if (n < 0) return printFailure(verb), 0;
        if (verb[0] == 'g') {
            // A get's answer carries no type the access call hands on: the value shows as bytes.
            kkprintf("pml: %s %s\n", oidText(oid, count).c_str(), valueText(kPmlTypeString, v, n).c_str());
        } else {
            kkprintf("pml: %s %s %s\n", oidText(oid, count).c_str(), typeName(type), valueText(type, v, n).c_str());
        }
        return 0;
    }
    if (strcmp(verb, "walk") == 0) return walk(oid, count);
    if (strcmp(verb, "register") == 0 || strcmp(verb, "withdraw") == 0) {
        PmlRequest r, reply;
        snmpFillAccessRequest(&r, oid, count, 0, kTimeout, 0);
        r.command = verb[0] == 'r' ? kPmlTrapRegister : kPmlTrapWithdraw;
        reply.value = v;
        if (doPmlRequest(&r, &reply) < 0) return printFailure(verb), 0;
        kkprintf("pml: %s %s outcome 0x%x\n", verb, oidText(oid, count).c_str(), unsigned(reply.port));
        return 0;
    }
    if (strcmp(verb, "set") == 0) {
        const char* value = args + consumed;
        int rc;
        if (strcmp(typeArg, "enum") == 0 || strcmp(typeArg, "signed") == 0) {
            uint32_t x = uint32_t(strtol(value, nullptr, 0));
            rc = pmlAccessSet(oid, count, typeArg[0] == 'e' ? kPmlTypeEnum : kPmlTypeSigned, &x, 4, kTimeout, 0);
        } else if (strcmp(typeArg, "string") == 0) {
            rc = pmlAccessSet(oid, count, kPmlTypeString, value, uint32_t(strlen(value)), kTimeout, 0);
        } else {
            kkprintf("pml: set takes enum, signed or string\n");
            return 0;
        }
        if (rc < 0) return printFailure("set"), 0;
        kkprintf("pml: set %s ok\n", oidText(oid, count).c_str());
        return 0;
    }
    kkprintf("pml: unknown command %s\n", verb);
    return 0;
}
}  // namespace

void pmlConsoleInit() {
    dbgConsoleAddCommand("pml", "PML request to the printer: get|next|walk|set|register|withdraw|listen", pmlCommand);
}

}  // namespace printerlink
