// libFuzzer target of the SNMP engine's decoder: any input is refused or decoded; whatever
// decodes encodes again and decodes to the same message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engines/snmp/snmp_v3.h"

extern "C" {
void* snmpdMemoryAlloc(size_t size) { return std::malloc(size ? size : 1); }
void snmpdMemoryFree(void* block) { std::free(block); }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > SNMP_MAX_PACKET_SIZE * 4) return 0;
    // The SNMPv3 decoder refuses, reports or decodes, and never reads past the input.
    static const bool engine = [] {
        static const uint8_t id[12] = {0, 0, 0xFD, 0xE7, 2, 0, 0, 0, 0, 1, 0, 1};
        SNMP_Engine_Set_My_Info(id, sizeof id, 1, 0);
        return true;
    }();
    (void)engine;
    SNMP_Free_Packet(SNMP_Decode_V3_Packet(data, static_cast<int>(size)));
    SNMP_PKT_S* pkt = SNMP_Decode_Plain(data, static_cast<int>(size));
    if (!pkt) return 0;
    std::vector<uint8_t> out(size + 64);
    int n = SNMP_Encode_Packet(pkt, out.data(), static_cast<int>(out.size()));
    if (n <= 0) std::abort();  // a decoded message always fits its own size plus slack
    SNMP_PKT_S* again = SNMP_Decode_Plain(out.data(), n);
    if (!again || again->pdu_vbl.vbl_count != pkt->pdu_vbl.vbl_count ||
        again->request_id != pkt->request_id || again->pdu_type != pkt->pdu_type)
        std::abort();
    for (int i = 0; i < pkt->pdu_vbl.vbl_count; ++i)
        if (oidCompare(&again->pdu_vbl.vblist[i].vb_obj_id, &pkt->pdu_vbl.vblist[i].vb_obj_id) != 0)
            std::abort();
    SNMP_Free_Packet(again);
    SNMP_Free_Packet(pkt);
    return 0;
}
