// The language partition: checking its header and checksum, and reading its file table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/nls/nls_private.h"
#include "platform/checksum/checksum.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace nls {

namespace {

constexpr const char* kSource = "nls";
constexpr int kFirstLineFields = 5;
constexpr int kLanguageLineFields = 4;

struct HeapBuffer {
    explicit HeapBuffer(size_t size) : p(static_cast<char*>(cacheDmaMalloc(size))) {}
    ~HeapBuffer() {
        if (p) cacheDmaFree(p);
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    char* p;
};

// Splits one CR LF line of text[0, length) into comma-separated fields; the line's length with
// its CR LF, or 0 when no CR LF ends it or the field count differs.
size_t splitLine(const char* text, size_t length, int fields, std::string* out) {
    const char* crlf = nullptr;
    for (size_t i = 0; i + 1 < length; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') {
            crlf = text + i;
            break;
        }
    if (!crlf) return 0;
    std::string line(text, crlf);
    int n = 0;
    for (size_t start = 0;; ++n) {
        size_t comma = line.find(',', start);
        if (n < fields) out[n] = line.substr(start, comma == std::string::npos ? comma : comma - start);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return n + 1 == fields ? size_t(crlf - text) + 2 : 0;
}

bool parseNumber(const std::string& text, int base, uint32_t* out) {
    if (text.empty()) return false;
    const char* digits = text.c_str();
    if (base == 16) {
        if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
        digits += 2;
    }
    if (!*digits || *digits == '-' || *digits == '+' || *digits == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(digits, &end, base);
    if (*end || errno || v > 0xFFFFFFFFul) return false;
    *out = uint32_t(v);
    return true;
}

struct FirstLine {
    uint32_t length = 0;
    uint32_t checksum = 0;
    size_t size = 0;     // bytes of the line with its CR LF
};

bool parseFirstLine(const char* header, size_t length, FirstLine* out) {
    std::string f[kFirstLineFields];
    out->size = splitLine(header, length, kFirstLineFields, f);
    uint32_t magic1 = 0, magic2 = 0;
    return out->size && parseNumber(f[0], 16, &magic1) && magic1 == kMagic1 &&
           parseNumber(f[1], 16, &magic2) && magic2 == kMagic2 && f[2].size() <= kVersionMax &&
           f[2] == kVersion && parseNumber(f[3], 16, &out->length) &&
           parseNumber(f[4], 16, &out->checksum);
}

// The first 1024 bytes (fewer when the partition is shorter); -1 when the read fails. A card
// without a language pack (the file is absent, as on a new card) has only the built-in
// English: that is no error.
int readHeader(char* buffer, const char* function) {
    int got = ezjImageRead(ZJI_IMAGE_SMALL, 0, buffer, uint32_t(kHeaderBytes));
    if (got < 0 && errno == FSVC_ENOENT)
        kkprintf("\nNLS: no language pack; the built-in English only\n");
    else if (got < 0)
        kkprintf("\n%s::%s:Ln:%d ezjImageRead returned ERROR\n", kSource, function, __LINE__);
    return got;
}

}  // namespace

bool parseLanguageLines(const char* text, size_t length, FileTable* table) {
    table->entries.clear();
    size_t pos = 0;
    for (int n = 0; n < kMaxFileEntries; ++n) {
        std::string f[kLanguageLineFields];
        size_t used = splitLine(text + pos, length - pos, kLanguageLineFields, f);
        uint32_t number = 0, start = 0, end = 0;
        if (!used || !parseNumber(f[1], 10, &number) || !parseNumber(f[2], 10, &start) ||
            !parseNumber(f[3], 10, &end))
            return false;
        pos += used;
        if (f[0] == "0" && number == 0 && start == 0 && end == 0) return true;
        int id = languageFromCode(f[0].data(), f[0].size());
        if (id < 0) {
            kkprintf("\n%s::%s:Ln:%d nlsConvertString2Id returned ERROR for Language[%s]\n",
                     kSource, "nlsParseNLSLangsBufferHeader", __LINE__, f[0].c_str());
            return false;
        }
        table->entries.push_back({int16_t(id), uint16_t(number), start, end});
    }
    return true;
}

bool verifyPartition(void) {
    static const char* const kFunction = "nlsInitCalculateandVerifyNLSChecksum";
    HeapBuffer buffer(kHeaderBytes);
    if (!buffer.p) return false;
    int got = readHeader(buffer.p, kFunction);
    if (got < 0) return false;
    FirstLine first;
    if (!parseFirstLine(buffer.p, size_t(got), &first)) {
        kkprintf("\nPart Header Format Error\n");
        return false;
    }
    CrcState crc{};
    uint32_t done = 0;
    while (done < first.length) {
        uint32_t n = std::min<uint32_t>(first.length - done, uint32_t(kHeaderBytes));
        int r = ezjImageRead(ZJI_IMAGE_SMALL, uint32_t(first.size) + done, buffer.p, n);
        if (r <= 0) break;
        crcbuf(buffer.p, uint32_t(r), &crc);
        done += uint32_t(r);
        if (uint32_t(r) < n) break;
    }
    if (done == first.length && crc.checksum == first.checksum) {
        kkprintf("\nNLS CRC Check is Successful\n");
        return true;
    }
    kkprintf("\nCRC Mismatch, CRC Check Failed\n");
    return false;
}

std::unique_ptr<FileTable> loadFileTable(void) {
    if (!verifyPartition()) return nullptr;
    HeapBuffer buffer(kHeaderBytes);
    if (!buffer.p) return nullptr;
    int got = readHeader(buffer.p, "nlsInitNlsFileTableFromLangsPartition");
    if (got <= 0) {
        kkprintf("BUFFER EMPTY or TABLE not INITIALISED \n");
        return nullptr;
    }
    FirstLine first;
    if (!parseFirstLine(buffer.p, size_t(got), &first)) return nullptr;
    auto table = std::make_unique<FileTable>();
    if (!parseLanguageLines(buffer.p + first.size, size_t(got) - first.size, table.get()))
        return nullptr;
    return table;
}

}  // namespace nls
