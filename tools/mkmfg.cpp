// mkmfg: makes a card's manufacturing record (the protected NVRAM image).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/fsvc/mfg_record.h"

int main(int argc, char** argv) {
    host::MfgParams p;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            fprintf(stderr, "mkmfg: %s needs a value\n", a.c_str());
            return 2;
        }
        ++i;
        if (a == "--mac") {
            if (!host::parseMac(v, &p.mac)) {
                fprintf(stderr, "mkmfg: bad MAC address %s\n", v);
                return 2;
            }
        } else if (a == "--card-id") {
            p.card_id = static_cast<uint8_t>(strtoul(v, nullptr, 0));
        } else if (a == "--card-number") {
            p.card_number = v;
        } else if (a == "--date") {
            p.date = v;
            if (p.date.size() != 8 || p.date.find_first_not_of("0123456789") != std::string::npos) {
                fprintf(stderr, "mkmfg: the date is YYYYMMDD\n");
                return 2;
            }
        } else if (a == "--out") {
            out = v;
        } else {
            fprintf(stderr,
                    "usage: mkmfg --out FILE [--mac XX:XX:XX:XX:XX:XX] [--card-id N (0x84)]\n"
                    "             [--card-number TEXT] [--date YYYYMMDD]\n");
            return 2;
        }
    }
    if (out.empty()) {
        fprintf(stderr, "mkmfg: --out FILE is required\n");
        return 2;
    }
    std::string error;
    if (!host::writeMfgFile(out, host::makeMfgRecord(p), &error)) {
        fprintf(stderr, "mkmfg: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
