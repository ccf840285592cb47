// fwinspect: prints the headers of a firmware download file, and extracts what an image's
// signature covers so that `openssl dgst -sha256 -verify` can check it on its own.
//   fwinspect FILE                          the text header and each image
//   fwinspect FILE --extract N DATA SIG     image N (from 1): the signed bytes and the signature
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "maintenance/dld/dld_format.h"

namespace {

using dld::kBlock;

struct Found {
    size_t header = 0;          // offset of the partition header block
    dld::PartitionHeader h;
    size_t signature = 0;       // offset of the signature block, 0 when none
    std::string text;
};

std::string field(const std::vector<uint8_t>& f, size_t offset, size_t length) {
    std::string s(reinterpret_cast<const char*>(f.data()) + offset, length);
    s.resize(strlen(s.c_str()));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 6 && std::string(argv[2]) == "--extract")) {
        fprintf(stderr, "usage: fwinspect FILE [--extract N DATA SIG]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (f.size() < kBlock) {
        fprintf(stderr, "fwinspect: %s is shorter than one block\n", argv[1]);
        return 1;
    }
    std::vector<Found> images;
    for (size_t off = kBlock; off + kBlock <= f.size();) {
        const uint8_t* b = f.data() + off;
        if (dld::isImageType(dld::getWord(b + dld::kTypeOffset))) {
            Found x;
            x.header = off;
            x.h = dld::parsePartitionHeader(b);
            images.push_back(x);
            off += x.h.length >= kBlock && x.h.length % kBlock == 0 ? x.h.length : kBlock;
            continue;
        }
        std::string text;
        if (!images.empty() && !images.back().signature && dld::findSignatureText(b, &text)) {
            images.back().signature = off;
            images.back().text = text;
        }
        off += kBlock;
    }
    if (argc == 2) {
        printf("magic: %s\nparts: %s\ntitle: %s\ndate: %s\n", field(f, dld::kMagicOffset, 7).c_str(),
               field(f, dld::kPartListOffset, dld::kPartListMax).c_str(),
               field(f, dld::kTitleOffset, 18).c_str(), field(f, dld::kDateOffset, 8).c_str());
        for (size_t i = 0; i < images.size(); ++i) {
            const auto& x = images[i];
            printf("image %zu: at 0x%zx type 0x%x (%s) hardware 0x%x address 0x%x length %u flags 0x%x "
                   "magic %s crc 0x%08x crc-length %u signature %s\n",
                   i + 1, x.header, x.h.type, dld::imageTypeName(x.h.type).c_str(), x.h.hardware,
                   x.h.address, x.h.length, x.h.flags, x.h.magic ? "yes" : "no", x.h.crc, x.h.crcLength,
                   x.signature ? "yes" : "no");
        }
        return 0;
    }
    size_t n = strtoul(argv[3], nullptr, 0);
    if (n < 1 || n > images.size() || !images[n - 1].signature) {
        fprintf(stderr, "fwinspect: no signed image %zu\n", n);
        return 1;
    }
    const Found& x = images[n - 1];
    uint8_t signature[dld::kSignatureBytes];
    if (!dld::decodeSignature(x.text, signature) || x.header + x.h.length > f.size()) {
        fprintf(stderr, "fwinspect: image %zu has a malformed signature or is cut off\n", n);
        return 1;
    }
    std::ofstream data(argv[4], std::ios::binary), sig(argv[5], std::ios::binary);
    data.write(reinterpret_cast<const char*>(f.data()), kBlock);
    data.write(reinterpret_cast<const char*>(f.data() + x.header), std::streamsize(x.h.length));
    sig.write(reinterpret_cast<const char*>(signature), sizeof signature);
    return data && sig ? 0 : 1;
}
