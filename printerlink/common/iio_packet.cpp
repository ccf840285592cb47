/*
 * Converts the packet header between its struct and the 32 bytes of a ring entry. Values are put
 * together byte by byte in little-endian order, so neither the host's byte order nor the buffer's
 * alignment matters. encode and decode mirror each other, so an offset must change in both; the
 * caller provides all 32 bytes.
 */
#include "printerlink/common/iio_packet.h"

namespace printerlink {

uint16_t getLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Bytes 78 56 34 12 give 0x5678 and 0x1234, joined to 0x12345678.
uint32_t getLe32(const uint8_t* p) { return uint32_t(getLe16(p)) | uint32_t(getLe16(p + 2)) << 16; }
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, uint16_t(v));
    putLe16(p + 2, uint16_t(v >> 16));
}

void IioPktHdr::encode(uint8_t* b) const {
    putLe32(b + 0, tag);
    b[4] = cls;
    b[5] = status;
    b[6] = modifier;
    b[7] = code;
    putLe32(b + 8, data);
    putLe32(b + 12, length);
    putLe32(b + 16, word16);
    putLe16(b + 20, word20);
    putLe16(b + 22, channel);
    b[24] = byte24;
    b[25] = eoj;
    putLe16(b + 26, word26);
    putLe32(b + 28, jobId);
}

IioPktHdr IioPktHdr::decode(const uint8_t* b) {
    IioPktHdr h;
    h.tag = getLe32(b + 0);
    h.cls = b[4];
    h.status = b[5];
    h.modifier = b[6];
    h.code = b[7];
    h.data = getLe32(b + 8);
    h.length = getLe32(b + 12);
    h.word16 = getLe32(b + 16);
    h.word20 = getLe16(b + 20);
    h.channel = getLe16(b + 22);
    h.byte24 = b[24];
    h.eoj = b[25];
    h.word26 = getLe16(b + 26);
    h.jobId = getLe32(b + 28);
    return h;
}

}  // namespace printerlink
