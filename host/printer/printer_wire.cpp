#include "host/printer/printer_wire.h"

namespace printer {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16; }
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, uint16_t(v));
    putLe16(p + 2, uint16_t(v >> 16));
}

// The words are little-endian in memory; a 16-bit atomic access on this machine is one.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

uint16_t CrbView::get(uint32_t offset) const {
    return __atomic_load_n(reinterpret_cast<uint16_t*>(p_ + offset), __ATOMIC_ACQUIRE);
}

void CrbView::set(uint32_t offset, uint16_t value) {
    __atomic_store_n(reinterpret_cast<uint16_t*>(p_ + offset), value, __ATOMIC_RELEASE);
}

uint32_t CrbView::get32(uint32_t offset) const {
    return uint32_t(get(offset)) | uint32_t(get(offset + 2)) << 16;
}

void CrbView::set32(uint32_t offset, uint32_t value) {
    set(offset, uint16_t(value));
    set(offset + 2, uint16_t(value >> 16));
}

std::array<uint8_t, kHeaderBytes> PacketHeader::encode() const {
    std::array<uint8_t, kHeaderBytes> b{};
    putLe32(&b[0], tag);
    b[4] = cls;
    b[5] = status;
    b[6] = modifier;
    b[7] = code;
    putLe32(&b[8], data);
    putLe32(&b[12], length);
    putLe32(&b[16], word16);
    putLe16(&b[20], word20);
    putLe16(&b[22], channel);
    b[24] = byte24;
    b[25] = eoj;
    putLe16(&b[26], word26);
    putLe32(&b[28], word28);
    return b;
}

PacketHeader PacketHeader::decode(const uint8_t* b) {
    PacketHeader h;
    h.tag = le32(&b[0]);
    h.cls = b[4];
    h.status = b[5];
    h.modifier = b[6];
    h.code = b[7];
    h.data = le32(&b[8]);
    h.length = le32(&b[12]);
    h.word16 = le32(&b[16]);
    h.word20 = le16(&b[20]);
    h.channel = le16(&b[22]);
    h.byte24 = b[24];
    h.eoj = b[25];
    h.word26 = le16(&b[26]);
    h.word28 = le32(&b[28]);
    return h;
}

}  // namespace printer
