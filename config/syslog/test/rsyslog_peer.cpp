// The rsyslog peer. Only Linux headers here: the firmware's socket names stay out.
#include "config/syslog/test/rsyslog_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace rsyslogpeer {

namespace {

// Before main, while the program has one thread: every task inherits the namespace.
const bool g_inNamespace = [] {
    // unshare needs root, and in a fresh namespace the loopback interface is down until it is
    // brought up; without that no datagram would reach 127.0.0.1.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
    return system("ip link set lo up") == 0;
}();

std::string g_dir;
pid_t g_pid = -1;

}  // namespace

bool inNamespace() { return g_inNamespace; }

std::string logText() {
    // A file that does not exist yet reads as an empty string, which the wait in start relies on.
    std::ifstream in(g_dir + "/card.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool start() {
    char tmpl[] = "/tmp/zjsyslogXXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_dir = tmpl;
    const std::string conf = g_dir + "/rsyslog.conf", pid = g_dir + "/rsyslogd.pid";
    std::ofstream out(conf);
    out << "global(workDirectory=\"" << g_dir << "\")\n"
        << "module(load=\"imudp\")\n"
        << "template(name=\"card\" type=\"string\" string=\"%fromhost-ip%;%pri%;"
           "%syslogfacility-text%;%syslogseverity%;%rawmsg%\\n\")\n"
        << "ruleset(name=\"card\") { action(type=\"omfile\" file=\"" << g_dir
        << "/card.log\" template=\"card\") }\n"
        << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"514\" ruleset=\"card\")\n";
    out.close();
    // -N1 only checks the configuration. A failure here leaves the directory behind for stop to
    // remove.
    if (system(("rsyslogd -N1 -f " + conf + " >/dev/null 2>&1").c_str()) != 0) return false;
    g_pid = fork();
    if (g_pid < 0) return false;
    if (g_pid == 0) {
        // -n keeps the daemon in the foreground, so g_pid stays the process that stop signals and
        // reaps.
        execlp("rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pid.c_str(),
               static_cast<char*>(nullptr));
        // _exit leaves out the exit handlers and stream buffers copied from the parent.
        _exit(127);
    }
    // Ready once a probe datagram reaches the file.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(514);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ready = false;
    // Up to 100 rounds of 50 ms, about 5 s. Each round sends again because a datagram sent before
    // the port is open is lost.
    for (int i = 0; i < 100 && !ready; ++i) {
        sendto(fd, "<13> probe", 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready = logText().find("probe") != std::string::npos;
    }
    close(fd);
    return ready;
}

void stop() {
    // The check matters: kill with -1 would signal every process it may reach.
    if (g_pid > 0) {
        kill(g_pid, SIGTERM);
        waitpid(g_pid, nullptr, 0);
        g_pid = -1;
    }
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir);
    g_dir.clear();
}

}  // namespace rsyslogpeer
