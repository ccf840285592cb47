// BER primitives of the SNMP subset: definite lengths only, every length checked against
// what is left of its enclosing element.
#include "engines/snmp/snmp_engine.h"

#include <cstring>

namespace {

// Lengths longer than four octets cannot describe anything inside a 64 KiB message.
constexpr int kMaxLengthOctets = 4;

int takeContents(BerReader* r, uint8_t expectTag, const uint8_t** contents, uint32_t* length) {
    uint8_t tag;
    if (berReadHeader(r, &tag, length) < 0 || tag != expectTag) return -1;
    *contents = r->p;
    r->p += *length;
    r->left -= *length;
    return 0;
}

}  // namespace

int berReadHeader(BerReader* r, uint8_t* tag, uint32_t* length) {
    if (r->left < 2) return -1;
    uint8_t t = r->p[0];
    if ((t & 0x1F) == 0x1F) return -1;  // multi-octet tags are not used by SNMP
    uint8_t first = r->p[1];
    size_t used = 2;
    uint32_t len = 0;
    if (first < 0x80) {
        len = first;
    } else {
        int n = first & 0x7F;
        if (n == 0 || n > kMaxLengthOctets) return -1;  // indefinite or absurd
        if (r->left < used + n) return -1;
        for (int i = 0; i < n; ++i) len = (len << 8) | r->p[used + i];
        used += n;
    }
    if (len > r->left - used) return -1;
    *tag = t;
    *length = len;
    r->p += used;
    r->left -= used;
    return 0;
}

int berReadSequence(BerReader* r, uint8_t expectTag, BerReader* inner) {
    const uint8_t* c;
    uint32_t len;
    if (takeContents(r, expectTag, &c, &len) < 0) return -1;
    inner->p = c;
    inner->left = len;
    return 0;
}

int berReadInt32(BerReader* r, uint8_t expectTag, int32_t* value) {
    const uint8_t* c;
    uint32_t len;
    if (takeContents(r, expectTag, &c, &len) < 0) return -1;
    if (len == 0 || len > 4) return -1;
    int32_t v = (c[0] & 0x80) ? -1 : 0;
    for (uint32_t i = 0; i < len; ++i) v = static_cast<int32_t>((static_cast<uint32_t>(v) << 8) | c[i]);
    *value = v;
    return 0;
}

int berReadUint64(BerReader* r, uint8_t expectTag, uint64_t* value) {
    const uint8_t* c;
    uint32_t len;
    if (takeContents(r, expectTag, &c, &len) < 0) return -1;
    if (len == 0 || len > 9) return -1;
    if (c[0] & 0x80) return -1;  // unsigned types carry no negative values
    if (len == 9 && c[0] != 0) return -1;
    uint64_t v = 0;
    for (uint32_t i = 0; i < len; ++i) v = (v << 8) | c[i];
    *value = v;
    return 0;
}

int berReadUint32(BerReader* r, uint8_t expectTag, uint32_t* value) {
    BerReader save = *r;
    uint64_t v;
    if (berReadUint64(r, expectTag, &v) < 0 || v > 0xFFFFFFFFull) {
        *r = save;
        return -1;
    }
    *value = static_cast<uint32_t>(v);
    return 0;
}

int berReadOctets(BerReader* r, uint8_t expectTag, const uint8_t** bytes, uint32_t* length) {
    return takeContents(r, expectTag, bytes, length);
}

int berReadOid(BerReader* r, OBJ_ID* oid) {
    const uint8_t* c;
    uint32_t len;
    if (takeContents(r, VT_OBJECT, &c, &len) < 0) return -1;
    if (len == 0) return -1;
    int n = 0;
    uint32_t i = 0;
    while (i < len) {
        if (c[i] == 0x80) return -1;  // a sub-identifier may not start with padding
        uint64_t arc = 0;
        for (;;) {
            if (i >= len) return -1;  // last octet still had its continuation bit
            arc = (arc << 7) | (c[i] & 0x7F);
            if (arc > 0xFFFFFFFFull + 80) return -1;
            if ((c[i++] & 0x80) == 0) break;
        }
        if (n == 0) {
            // The first sub-identifier packs the first two arcs.
            uint64_t a = arc < 40 ? 0 : (arc < 80 ? 1 : 2);
            uint64_t b = arc - a * 40;
            if (b > 0xFFFFFFFFull) return -1;
            oid->component[0] = static_cast<OIDC_T>(a);
            oid->component[1] = static_cast<OIDC_T>(b);
            n = 2;
        } else {
            if (arc > 0xFFFFFFFFull || n >= MAX_OID_COUNT) return -1;
            oid->component[n++] = static_cast<OIDC_T>(arc);
        }
    }
    oid->num_components = n;
    return 0;
}

void berWriterInit(BerWriter* w, uint8_t* buffer, size_t cap) {
    w->base = buffer;
    w->pos = cap;
    w->cap = cap;
    w->overflow = false;
}

size_t berWriterLength(const BerWriter* w) { return w->cap - w->pos; }
const uint8_t* berWriterData(const BerWriter* w) { return w->base + w->pos; }

static void putBytes(BerWriter* w, const uint8_t* bytes, size_t n) {
    if (w->overflow || n > w->pos) {
        w->overflow = true;
        return;
    }
    w->pos -= n;
    if (n) std::memcpy(w->base + w->pos, bytes, n);
}

static void putByte(BerWriter* w, uint8_t b) { putBytes(w, &b, 1); }

void berPutLength(BerWriter* w, size_t length) {
    if (length < 0x80) {
        putByte(w, static_cast<uint8_t>(length));
        return;
    }
    uint8_t tmp[5];
    int n = 0;
    while (length) {
        tmp[4 - n++] = static_cast<uint8_t>(length);
        length >>= 8;
    }
    tmp[4 - n] = static_cast<uint8_t>(0x80 | n);
    putBytes(w, tmp + 4 - n, n + 1);
}

void berPutHeader(BerWriter* w, uint8_t tag, size_t contentLength) {
    berPutLength(w, contentLength);
    putByte(w, tag);
}

void berPutInt32(BerWriter* w, uint8_t tag, int32_t value) {
    uint8_t tmp[4];
    int n = 0;
    int64_t v = value;
    // Shortest two's-complement form: stop once the rest is sign extension.
    do {
        tmp[3 - n++] = static_cast<uint8_t>(v);
        v >>= 8;
    } while (n < 4 && !((v == 0 && !(tmp[4 - n] & 0x80)) || (v == -1 && (tmp[4 - n] & 0x80))));
    putBytes(w, tmp + 4 - n, n);
    berPutHeader(w, tag, n);
}

void berPutUint64(BerWriter* w, uint8_t tag, uint64_t value) {
    uint8_t tmp[9];
    int n = 0;
    do {
        tmp[8 - n++] = static_cast<uint8_t>(value);
        value >>= 8;
    } while (value);
    if (tmp[9 - n] & 0x80) tmp[8 - n++] = 0;
    putBytes(w, tmp + 9 - n, n);
    berPutHeader(w, tag, n);
}

void berPutUint32(BerWriter* w, uint8_t tag, uint32_t value) { berPutUint64(w, tag, value); }

void berPutOctets(BerWriter* w, uint8_t tag, const uint8_t* bytes, size_t length) {
    putBytes(w, bytes, length);
    berPutHeader(w, tag, length);
}

static void putArc(BerWriter* w, uint64_t arc) {
    uint8_t tmp[10];
    int n = 0;
    tmp[9 - n++] = static_cast<uint8_t>(arc & 0x7F);
    arc >>= 7;
    while (arc) {
        tmp[9 - n++] = static_cast<uint8_t>(0x80 | (arc & 0x7F));
        arc >>= 7;
    }
    putBytes(w, tmp + 10 - n, n);
}

void berPutOid(BerWriter* w, const OBJ_ID* oid) {
    size_t end = berWriterLength(w);
    int n = oid->num_components;
    if (n < 2) {
        // A name of fewer than two arcs is encoded as its first arc with a zero second one.
        putArc(w, n == 1 ? static_cast<uint64_t>(oid->component[0]) * 40 : 0);
    } else {
        for (int i = n - 1; i >= 2; --i) putArc(w, oid->component[i]);
        putArc(w, static_cast<uint64_t>(oid->component[0]) * 40 + oid->component[1]);
    }
    berPutHeader(w, VT_OBJECT, berWriterLength(w) - end);
}
