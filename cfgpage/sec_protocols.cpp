// The sections of the protocols this card does not carry (IPX/SPX, NetWare, AppleTalk,
// DLC/LLC): each shows its status line as the protocol's keys give it, "Not In Use" while its
// package is absent, and leaves its other lines blank.
#include "cfgpage/sec_values.h"
#include "cfgpage/sections.h"
#include "config/keys/cardcfg_keys.h"
#include "config/keys/netware_keys.h"

namespace cfgpage {

namespace {

constexpr uint32_t kStatus = 0x2D;
constexpr uint32_t kNotInUse = 0x44;
// A package or application key reads 2 when the protocol is not present; a key that does not
// exist means the same.
constexpr uint32_t kAbsent = 2;

int statusOnly(unsigned line, unsigned lines, char* label, char* value, int language, uint32_t status,
               bool absent) {
    if (line >= lines) return -1;
    if (line != 0) return 0;
    setMessage(label, kStatus, language);
    if (absent) setMessage(value, kNotInUse, language);
    else configPageGetErrorStatus(value, int(status), 0, language);
    return 0;
}

}  // namespace

int SectionProtocolIpxSpx(unsigned line, char* label, char* value, unsigned, int language) {
    if (line >= 9) return -1;
    if (line != 0) return 0;
    setMessage(label, kStatus, language);
    if (keyOr(cKeyNwCapDirect, kAbsent) == kAbsent) return setMessage(value, kNotInUse, language), 0;
    // Without the IPX stack the frame types are never sensed.
    uint32_t state = keyOr(cKeyBrNOVState, 1);
    if (state == 0) setMessage(value, keyOr(cKeyBrProtoStateExt, 0) & 2 ? 0x4A : 0x34, language);
    else setMessage(value, 0x4A, language);
    return 0;
}

int SectionNovellNetWare(unsigned line, char* label, char* value, unsigned, int language) {
    const bool absent = keyOr(cKeyNwCapQueueServer, kAbsent) == kAbsent;
    return statusOnly(line, 16, label, value, language, keyOr(cKeyBrNOVState, 0), absent);
}

int SectionProtocolAppleTalk(unsigned line, char* label, char* value, unsigned, int language) {
    // The AppleTalk package is not part of this card.
    return statusOnly(line, 8, label, value, language, 0, true);
}

int SectionProtocolDlcLlc(unsigned line, char* label, char* value, unsigned, int language) {
    // The LLC package is not part of this card.
    return statusOnly(line, 2, label, value, language, 0, true);
}

}  // namespace cfgpage
