// Language packs: reading a pack from the partition, inflating and parsing it.
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "config/nls/nls_private.h"
#include "platform/ezj/ezj.h"
#include "platform/storage/storage.h"

namespace nls {

namespace {

constexpr size_t kReadChunk = 1024;
// A pack's stream can hardly exceed its inflated room; anything far larger is not a pack.
constexpr size_t kMaxCompressedBytes = 4 * kMaxPackBytes;
constexpr const char* kSource = "nls";

voidpf zzalloc(voidpf, uInt items, uInt size) { return calloc(items, size); }
void zzfree(voidpf, voidpf address) { free(address); }

// The DMA-capable buffer the file service reads into; freed on every path.
struct HeapBuffer {
    explicit HeapBuffer(size_t size) : p(static_cast<uint8_t*>(cacheDmaMalloc(size))) {}
    ~HeapBuffer() {
        if (p) cacheDmaFree(p);
    }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    uint8_t* p;
};

}  // namespace

bool inflatePack(const uint8_t* in, size_t inLength, std::vector<char>* out) {
    out->assign(kMaxPackBytes, 0);
    z_stream z{};
    z.zalloc = zzalloc;
    z.zfree = zzfree;
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(inLength);
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = uInt(out->size());
    int rc = inflate(&z, Z_FINISH);
    size_t produced = out->size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    out->resize(produced);
    return true;
}

std::unique_ptr<Pack> parsePack(std::vector<char> data) {
    auto pack = std::make_unique<Pack>();
    pack->data = std::move(data);
    const size_t size = pack->data.size();
    const char* base = pack->data.data();
    size_t pos = 0;
    // The next NUL-terminated string, or null when its NUL lies past the data.
    auto next = [&]() -> const char* {
        if (pos >= size) return nullptr;
        const void* nul = memchr(base + pos, 0, size - pos);
        if (!nul) return nullptr;
        const char* s = base + pos;
        pos = size_t(static_cast<const char*>(nul) - base) + 1;
        return s;
    };
    if (!next()) return nullptr;   // the leading string

    // Every group's strings sit in one pointer array, filled first so that it never moves.
    size_t total = 0;
    for (const GroupInfo& g : kGroups) total += g.count;
    pack->pointers.reserve(total);
    for (int g = 0; g < kGroupCount; ++g) {
        const GroupInfo& info = kGroups[g];
        // A group is present only under its own start tag, so that a pack leaving out one
        // group never has the next group's strings read in its place.
        if (pos >= size || strcmp(base + pos, info.startTag) != 0) continue;
        next();
        size_t first = pack->pointers.size();
        for (int i = 0; i < info.count; ++i) {
            const char* s = next();
            if (!s) return nullptr;
            pack->pointers.push_back(s);
        }
        const char* end = next();
        if (!end || strcmp(end, info.endTag) != 0) return nullptr;
        pack->groups[g] = {pack->pointers.data() + first, info.count, info.firstId, info.endId};
    }
    return pack;
}

const char* findInGroups(const Group* groups, int id) {
    for (int g = 0; g < kGroupCount; ++g) {
        const Group& group = groups[g];
        if (!group.strings) continue;
        if (id >= group.firstId && id < group.endId) {
            const char* s = group.strings[id - group.firstId];
            return s && *s ? s : nullptr;
        }
    }
    return nullptr;
}

std::unique_ptr<Pack> loadPack(const FileEntry& entry) {
    if (entry.start == 0 || entry.end <= entry.start) {
        kkprintf("%s::%s:Ln %d INVALID PARAMS", kSource, "nlsLoadFileInRAM", __LINE__);
        kkprintf("\n%s::%s:%d nlsLoadFileInRAM Error \n", kSource, "nlsGetStrPtr", __LINE__);
        return nullptr;
    }
    size_t length = entry.end - entry.start;
    if (length > kMaxCompressedBytes) {
        kkprintf("%s::%s:Ln %d INVALID PARAMS", kSource, "nlsLoadFileInRAM", __LINE__);
        return nullptr;
    }
    HeapBuffer buffer(length);
    if (!buffer.p) {
        kkprintf("%s::%s:Ln %d malloc failed, errno:%x", kSource, "nlsLoadFileInRAM", __LINE__,
                 unsigned(errno));
        return nullptr;
    }
    for (size_t done = 0; done < length;) {
        size_t n = std::min(kReadChunk, length - done);
        int got = ezjImageRead(ZJI_IMAGE_SMALL, uint32_t(entry.start + done), buffer.p + done,
                               uint32_t(n));
        if (got != int(n)) {
            kkprintf("%s::%s:Ln %d ezjImageRead Error, errno:%x", kSource, "nlsLoadFileInRAM",
                     __LINE__, unsigned(errno));
            kkprintf("\n%s::%s:%d nlsLoadFileInRAM Error \n", kSource, "nlsGetStrPtr", __LINE__);
            return nullptr;
        }
        done += n;
    }
    std::vector<char> text;
    if (!inflatePack(buffer.p, length, &text)) return nullptr;
    return parsePack(std::move(text));
}

}  // namespace nls
