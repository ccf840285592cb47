// fwsign: builds a signed firmware download file from images.
//   fwsign --key KEY.pem --parts LIST --date mm/dd/yy --hardware ID --out FILE
//          --image TYPE:FILE[:ADDRESS[:FLAGS]] [--unsigned] [--crc N] [--image-key KEY.pem] ...
// TYPE is reduced, main, nls, additional, microcode, bios or a number; --unsigned, --crc and
// --image-key apply to the image named before them.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "maintenance/dld/dld_format.h"
#include "tools/fwfile/fw_file.h"

namespace {

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool imageType(const std::string& name, uint32_t* type) {
    static const struct { const char* name; uint32_t type; } kTypes[] = {
        {"reduced", dld::kShortStack}, {"main", dld::kCodeImage}, {"nls", dld::kNls},
        {"additional", dld::kAdditional}, {"microcode", dld::kMicrocode}, {"bios", dld::kBios}};
    for (const auto& t : kTypes)
        if (name == t.name) {
            *type = t.type;
            return true;
        }
    char* end = nullptr;
    *type = uint32_t(strtoul(name.c_str(), &end, 0));
    return !name.empty() && !*end;
}

int usage(const char* why) {
    fprintf(stderr, "fwsign: %s\nusage: fwsign --key KEY.pem --parts LIST --date mm/dd/yy --hardware ID "
                    "--out FILE --image TYPE:FILE[:ADDRESS[:FLAGS]] [--unsigned] [--crc N] "
                    "[--image-key KEY.pem] ...\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    fwfile::Layout layout;
    std::string keyPath, out, error;
    std::vector<EVP_PKEY*> keys;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--unsigned") {
            if (layout.images.empty()) return usage("--unsigned before any --image");
            layout.images.back().sign = false;
            continue;
        }
        if (i + 1 >= argc) return usage((a + " needs a value").c_str());
        std::string v = argv[++i];
        if (a == "--key") keyPath = v;
        else if (a == "--parts") layout.parts = v;
        else if (a == "--date") layout.date = v;
        else if (a == "--hardware") layout.hardware = uint16_t(strtoul(v.c_str(), nullptr, 0));
        else if (a == "--out") out = v;
        else if (a == "--crc" || a == "--image-key") {
            if (layout.images.empty()) return usage((a + " before any --image").c_str());
            if (a == "--crc") {
                layout.images.back().crc = uint32_t(strtoul(v.c_str(), nullptr, 0));
            } else {
                EVP_PKEY* k = fwfile::loadKey(v, true, &error);
                if (!k) return usage(error.c_str());
                keys.push_back(k);
                layout.images.back().key = k;
            }
        } else if (a == "--image") {
            fwfile::Image image;
            size_t c1 = v.find(':');
            if (c1 == std::string::npos || !imageType(v.substr(0, c1), &image.type))
                return usage(("bad image " + v).c_str());
            std::string rest = v.substr(c1 + 1), file = rest;
            size_t c2 = rest.find(':');
            if (c2 != std::string::npos) {
                file = rest.substr(0, c2);
                std::string more = rest.substr(c2 + 1);
                image.address = uint32_t(strtoul(more.c_str(), nullptr, 0));
                size_t c3 = more.find(':');
                if (c3 != std::string::npos) image.flags = uint32_t(strtoul(more.c_str() + c3 + 1, nullptr, 0));
            }
            if (!readFile(file, &image.data)) return usage(("cannot read " + file).c_str());
            layout.images.push_back(std::move(image));
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (keyPath.empty() || out.empty() || layout.images.empty()) return usage("--key, --out and an --image are needed");
    EVP_PKEY* key = fwfile::loadKey(keyPath, true, &error);
    if (!key) return usage(error.c_str());
    std::vector<uint8_t> file;
    bool ok = fwfile::build(layout, key, &file, &error);
    EVP_PKEY_free(key);
    for (EVP_PKEY* k : keys) EVP_PKEY_free(k);
    if (!ok) {
        fprintf(stderr, "fwsign: %s\n", error.c_str());
        return 1;
    }
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    if (!o) {
        fprintf(stderr, "fwsign: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
