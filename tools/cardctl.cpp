// cardctl: sends one command to a running card and prints the answer: host commands go to
// the control socket (ctl.sock), "console LINE" to the card's debug console (skdb.sock).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: cardctl [--state DIR] COMMAND [ARGS...]   (DIR: the card's state directory, ./state)\n"
    "commands:\n"
    "  status                          the card, its module and its storage counters\n"
    "  stop                            stop the card\n"
    "  reset                           reload the module on the same state\n"
    "  fault fail-request N            fail the file service's Nth request\n"
    "  fault power-cut N [TORN]        cut the power in the Nth flash write (after TORN bytes)\n"
    "  printer help                    the simulated printer's commands (status, faults, jobs)\n"
    "  xip2 help                       the printer's side of the Xip2 proxy (state, queries, UDP)\n"
    "  nic [board]                     the board, its wire and the wire's carrier\n"
    "  nic stats                       what the Ethernet controller model counted\n"
    "  nic fault WORDS...              a controller fault: crc, align, oversize, skip-desc,\n"
    "                                    collision N, excess-collision, pci-error, link down|up,\n"
    "                                    selftest-fail 0|1 (and the board's own)\n"
    "  console lan                     the Ethernet driver's state and statistics\n"
    "  console LINE...                 run one debug-console line on the card, e.g.\n"
    "                                    console help                   the console's commands\n"
    "                                    console ipv4 A.B.C.D/PREFIX    set a manual address\n"
    "                                    console snmp set-community NAME\n"
    "                                    console p9100 window BYTES     raw printing's window\n"
    "  help, --help                    this list\n";

int connectTo(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "cardctl: socket path too long\n");
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        perror(("cardctl: " + path + " (is a card running on this state directory?)").c_str());
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Sends the text, then reads the whole answer.
bool exchange(int fd, const std::string& text, std::string* answer) {
    for (size_t sent = 0; sent < text.size();) {
        ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) answer->append(buf, size_t(n));
    return true;
}

// The console's answer without its session frame: the prompt before each line read and the
// note that the line ran, which come before the answer and after the closing "exit".
std::string consoleAnswer(std::string text) {
    static const std::string kFrame = "ksh> \nExecuted in the kernel window\n";
    for (size_t at; (at = text.find(kFrame)) != std::string::npos;) text.erase(at, kFrame.size());
    static const std::string kPrompt = "ksh> ";
    if (text.size() >= kPrompt.size() && text.compare(text.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0)
        text.erase(text.size() - kPrompt.size());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string state = "state";
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--state") == 0) {
        state = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        fputs(kUsage, stderr);
        return 2;
    }
    if (strcmp(argv[i], "help") == 0 || strcmp(argv[i], "--help") == 0 ||
        strcmp(argv[i], "-h") == 0) {
        fputs(kUsage, stdout);
        return 0;
    }
    const bool console = strcmp(argv[i], "console") == 0;
    if (console && ++i >= argc) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::string line;
    for (; i < argc; ++i) line += std::string(argv[i]) + (i + 1 < argc ? " " : "\n");
    int fd = connectTo(state + (console ? "/skdb.sock" : "/ctl.sock"));
    if (fd < 0) return 1;
    std::string all;
    const bool sent = exchange(fd, console ? line + "exit\n" : line, &all);
    close(fd);
    if (!sent) return 1;
    if (console) all = consoleAnswer(all);
    fwrite(all.data(), 1, all.size(), stdout);
    return all.rfind("error", 0) == 0 ? 1 : 0;
}
