// Engine-internal state shared by its files.
// Private to engines/snmp/: included by its own files and tests only.
#pragma once

#include <shared_mutex>

#include "engines/snmp/snmp_engine.h"

enum : uint8_t {
    VFLAG_NO_NEXT = 0x20,
    VFLAG_ERROR = 0x40,
};

namespace snmp_engine {

// The status a routine reported for the binding being processed.
inline void setError(VB_S* vb, int status) {
    vb->vb_flags |= VFLAG_ERROR;
    vb->vb_status = status ? status : GEN_ERR;
}

void encodeVarBind(BerWriter* w, const VB_S* vb);
// The PDU alone (bindings, statuses, request id), without a message header.
void encodePdu(BerWriter* w, const SNMP_PKT_S* pkt, int count);

// The engine's lock: every request being processed holds it shared, so that the workers run
// at once; a change of the object tree or of the hooks holds it alone.
std::shared_mutex& engineLock();

}  // namespace snmp_engine
