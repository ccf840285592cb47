// mkmfg: makes a card's manufacturing record (the protected NVRAM image).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/fsvc/mfg_record.h"

namespace {

const char kUsage[] =
    "usage: mkmfg --out FILE [--mac XX:XX:XX:XX:XX:XX] [--card-id N (0x84)]\n"
    "             [--card-number TEXT] [--date YYYYMMDD]\n"
    "  FILE is a card's STATE/card/nvram_prot.bin; a card that runs on STATE keeps its record.\n";

// The state directory whose record FILE is (STATE/card/FILE), when a card answers on its
// control socket there; empty otherwise.
std::string runningCardOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    char dir[PATH_MAX];
    if (!realpath(slash == std::string::npos ? "." : file.substr(0, slash + 1).c_str(), dir))
        return "";
    std::string state = dir;
    if (state.size() < 5 || state.compare(state.size() - 5, 5, "/card") != 0) return "";
    state.erase(state.size() - 5);
    sockaddr_un addr{};
    const std::string ctl = state + "/ctl.sock";
    if (ctl.size() >= sizeof addr.sun_path) return "";
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, ctl.c_str(), ctl.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return answers ? state : "";
}

}  // namespace

int main(int argc, char** argv) {
    host::MfgParams p;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h" || a == "help") {
            fputs(kUsage, stdout);
            return 0;
        }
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
            fputs(kUsage, stderr);
            return 2;
        }
    }
    if (out.empty()) {
        fprintf(stderr, "mkmfg: --out FILE is required\n");
        return 2;
    }
    const std::string running = runningCardOf(out);
    if (!running.empty()) {
        fprintf(stderr, "mkmfg: a card runs on %s and reads this record; stop it first "
                        "(cardctl --state %s stop)\n", running.c_str(), running.c_str());
        return 1;
    }
    std::string error;
    if (!host::writeMfgFile(out, host::makeMfgRecord(p), &error)) {
        fprintf(stderr, "mkmfg: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
