// The web message catalogue: texts by id in the language of the request, English for what a
// language lacks, and a visible marker for an id no catalogue holds.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "web/pages/page_program.h"
#include "web/pages/pages.h"
#include "web/server/server.h"

namespace pages {

namespace {

const Catalogue* catalogueOf(const char* folder) {
    if (!folder) return nullptr;
    for (size_t i = 0; i < kCatalogueCount; ++i)
        if (std::strcmp(kCatalogues[i].folder, folder) == 0) return &kCatalogues[i];
    return nullptr;
}

const char* find(const Catalogue* cat, int id) {
    if (!cat) return nullptr;
    const Message* end = cat->messages + cat->count;
    const Message* m = std::lower_bound(cat->messages, end, id,
                                        [](const Message& x, int v) { return int(x.id) < v; });
    return m != end && int(m->id) == id ? m->text : nullptr;
}

}  // namespace

const char* messageIn(const char* folder, int id) {
    if (const char* t = find(catalogueOf(folder), id)) return t;
    return find(catalogueOf("engl"), id);
}

const char* zjwebGetNlsStr(EwsContext c, int id) {
    if (const char* t = messageIn(ewaWebLangFolder(ewaGetLang(c)), id)) return t;
    static char missing[64];
    char* out = c ? ewaNetMessageBuffer(c) : nullptr;
    if (!out) out = missing;
    std::snprintf(out, 64, "%s 0x%04X]", kMissingMarker, unsigned(id));
    return out;
}

const char* zjwebGetNlsStrBuf(EwsContext c, int id, char* buffer, size_t size) {
    const char* t = zjwebGetNlsStr(c, id);
    if (!buffer || !size) return t;
    size_t n = std::min(std::strlen(t), size - 1);
    while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;   // not inside a character
    std::memcpy(buffer, t, n);
    buffer[n] = 0;
    return buffer;
}

}  // namespace pages
