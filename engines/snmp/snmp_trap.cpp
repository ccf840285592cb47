// The SNMPv1 trap message: the one PDU whose layout differs from the others (enterprise, agent
// address, generic and specific codes and a time stamp before the bindings).
#include <cstring>

#include "engines/snmp/snmp_private.h"

extern "C" int SNMP_Encode_V1_Trap(const uint8_t* community, uint32_t communityLength,
                                   const OBJ_ID* enterprise, uint32_t agentAddress, int generic,
                                   int specific, uint32_t timeStamp, const VBL_S* vbl,
                                   uint8_t* buffer, int size) {
    if (size <= 0 || !enterprise) return -1;
    BerWriter w;
    berWriterInit(&w, buffer, static_cast<size_t>(size));
    size_t start = berWriterLength(&w);
    int count = vbl ? vbl->vbl_count : 0;
    for (int i = count - 1; i >= 0; --i) snmp_engine::encodeVarBind(&w, &vbl->vblist[i]);
    berPutHeader(&w, 0x30, berWriterLength(&w) - start);
    berPutUint32(&w, VT_TIMETICKS, timeStamp);
    berPutInt32(&w, VT_NUMBER, specific);
    berPutInt32(&w, VT_NUMBER, generic);
    uint8_t address[4];
    std::memcpy(address, &agentAddress, 4);  // network order as stored
    berPutOctets(&w, VT_IPADDRESS, address, 4);
    berPutOid(&w, enterprise);
    berPutHeader(&w, TRAP_PDU, berWriterLength(&w) - start);
    berPutOctets(&w, VT_STRING, community, communityLength);
    berPutInt32(&w, VT_NUMBER, SNMP_VERSION_1);
    berPutHeader(&w, 0x30, berWriterLength(&w) - start);
    if (w.overflow) return -1;
    size_t n = berWriterLength(&w) - start;
    std::memmove(buffer, berWriterData(&w), n);
    return static_cast<int>(n);
}
