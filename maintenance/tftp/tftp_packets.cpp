// TFTP packets, mode names and the netascii conversion.
#include <cstring>

#include "maintenance/tftp/tftp.h"

namespace zjtftp {

namespace {

constexpr int kMaxFileInRequest = 513;
constexpr int kMaxErrorText = 511;

const char* const kErrorTexts[] = {
    "Undefined error code", "File not found", "Access violation",
    "Disk full or allocation exceeded", "Illegal TFTP operation", "Unknown transfer ID",
    "File already exists", "No such user",
};

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Copies text (at most limit characters) and its terminator; the bytes used, -1 when full.
int putText(uint8_t* p, int room, const char* text, int limit) {
    int n = int(strnlen(text, size_t(limit)));
    if (n + 1 > room) return -1;
    std::memcpy(p, text, size_t(n));
    p[n] = 0;
    return n + 1;
}

}  // namespace

const char* modeName(const char* mode) {
    if (!mode) return nullptr;
    static const struct { const char* name; const char* wire; } kModes[] = {
        {"ascii", "netascii"}, {"netascii", "netascii"},
        {"binary", "octet"},   {"image", "octet"},     {"octet", "octet"},
    };
    for (const auto& m : kModes)
        if (std::strcmp(mode, m.name) == 0) return m.wire;
    return nullptr;
}

int requestCreate(uint8_t* packet, int size, uint16_t opcode, const char* file, const char* mode) {
    if (size < 2) return -1;
    put16(packet, opcode);
    int at = 2;
    int n = putText(packet + at, size - at, file, kMaxFileInRequest);
    if (n < 0) return -1;
    at += n;
    n = putText(packet + at, size - at, mode, kMaxErrorText);
    return n < 0 ? -1 : at + n;
}

int errorCreate(uint8_t* packet, int size, uint16_t code, const char* text) {
    if (size < 4) return -1;
    put16(packet, kError);
    put16(packet + 2, code);
    if (!text) text = code < sizeof kErrorTexts / sizeof kErrorTexts[0] ? kErrorTexts[code] : "";
    const int n = putText(packet + 4, size - 4, text, kMaxErrorText);
    return n < 0 ? -1 : 4 + n;
}

void AsciiToFile::convert(const uint8_t* in, int n, std::string* out) {
    for (int i = 0; i < n; ++i) {
        const char c = char(in[i]);
        if (pendingCr) {
            pendingCr = false;
            if (c == '\n') {
                out->push_back('\n');
                continue;
            }
            out->push_back('\r');
            if (c == '\0') continue;
        }
        if (c == '\r') pendingCr = true;
        else out->push_back(c);
    }
}

void AsciiToFile::finish(std::string* out) {
    if (pendingCr) out->push_back('\r');
    pendingCr = false;
}

void fileToAscii(const uint8_t* in, int n, std::string* out) {
    for (int i = 0; i < n; ++i) {
        if (in[i] == '\n') {
            out->append("\r\n", 2);
        } else if (in[i] == '\r') {
            out->push_back('\r');
            out->push_back('\0');
        } else {
            out->push_back(char(in[i]));
        }
    }
}

}  // namespace zjtftp
