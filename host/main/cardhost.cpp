// cardhost: the printer's kernel for one card. Loads the card module, drives it through its
// entry table, serves its files from the state directory, and takes commands on ctl.sock.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/ctl/control_socket.h"
#include "host/fsvc/file_service.h"
#include "host/fsvc/mfg_record.h"
#include "host/fsvc/state_dir.h"
#include "host/kernel/host_internal.h"
#include "host/seam/module_entry.h"
#include "host/main/card_board.h"
#include "host/main/card_image.h"
#include "host/main/card_options.h"
#include "host/main/sanitizer_probe.h"
#include "host/printer/printer_control.h"
#include "host/printer/printer_xip2_control.h"

namespace {

using host::CardOptions;

constexpr int kExitBadUsage = 2;
constexpr int kExitLoad = 3;
constexpr rlim_t kMaxDescriptors = 1024;

// What ends the run. A stop or a reset asked of the host runs the card's shutdown first; a
// reload is asked by a card that has shut down already, has halted, or by the printer.
enum Request { kNone = 0, kStop = 1, kReset = 2, kReload = 3 };
// The card's shutdown (the services stage and the last save) gets this long.
constexpr auto kShutdownLimit = std::chrono::seconds(8);

std::atomic<int> g_request{kNone};
int g_wake_fd = -1;

void say(const std::string& text) { host::consoleWrite(text.data(), text.size()); }

std::string exeDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string path(buf);
    return path.substr(0, path.rfind('/'));
}

std::string builtModule(const std::string& name) { return exeDir() + "/../lib/" + name + ".so"; }

// The module to load: the one named on the command line, or the image in the card's flash
// (the reduced image when the main image is not whole).
std::string modulePath(const CardOptions& o, std::string* error) {
    if (!o.module.empty()) return o.module;
    const std::string flash = o.state_dir + "/card/flash/";
    std::string name = o.image;
    std::string image = flash + (name == "smallstack" ? "image2.bin" : "image1.bin");
    if (name == "mainimage" && !host::imageComplete(image)) {
        say("cardhost: the main image is not whole; starting the reduced image\n");
        name = "smallstack";
        image = flash + "image2.bin";
    }
    if (!host::imageComplete(image)) {
        *error = "no whole image to start in " + flash;
        return "";
    }
    host::setSetting("partition-header", host::partitionHeaderBehind(image));
    if (name == "mainimage") host::setSetting("reduced-image", host::reducedImageState(flash));
    std::string notice;
    std::string staged = host::stageForLoading(o.state_dir, image, name, &notice, error);
    if (!notice.empty()) say(notice);
    return staged;
}

void request(int what) {
    // The first request decides how the run ends.
    int none = kNone;
    g_request.compare_exchange_strong(none, what);
    uint64_t one = 1;
    if (write(g_wake_fd, &one, sizeof one) < 0) perror("cardhost: wake");
}

bool ensureMfgRecord(const std::string& state, std::string* error) {
    std::string path = state + "/card/nvram_prot.bin";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return true;
    return host::writeMfgFile(path, host::makeMfgRecord(host::MfgParams{}), error);
}

void readConsole(const module_entry_table* module) {
    host::adoptThread("tConsoleIn");
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        host::EntryCall call;
        module->ioctl(0, 0, MODULE_IOCTL_CONSOLE_INPUT, reinterpret_cast<intptr_t>(line));
    }
}

std::string status(const CardOptions& o, const std::string& module, host::FileService& fsvc,
                   std::chrono::steady_clock::time_point started) {
    auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                               started)
                  .count();
    return "state running\npid " + std::to_string(getpid()) + "\nmodule " + module + "\nstate-dir " +
           o.state_dir + "\nuptime " + std::to_string(up) + "\n" + fsvc.statsText();
}

std::string control(const std::string& line, const CardOptions& o, const std::string& module,
                    host::FileService& fsvc, std::chrono::steady_clock::time_point started,
                    printer::PrinterSim* sim, host::CardBoard& board) {
    if (line.rfind("nic", 0) == 0 && (line.size() == 3 || line[3] == ' '))
        return board.control(line.substr(3));
    if (line.rfind("printer", 0) == 0 && (line.size() == 7 || line[7] == ' ')) {
        if (!sim) return "error the card sits in no printer\n";
        return printer::printerCommand(*sim, line.substr(7));
    }
    if (line.rfind("xip2", 0) == 0 && (line.size() == 4 || line[4] == ' ')) {
        if (!sim) return "error the card sits in no printer\n";
        return printer::xip2Command(*sim, line);
    }
    char verb[32] = {}, what[32] = {};
    unsigned long long n = 0;
    long long torn = -1;
    int fields = sscanf(line.c_str(), "%31s %31s %llu %lld", verb, what, &n, &torn);
    std::string v = verb;
    if (v == "status") return status(o, module, fsvc, started);
    if (v == "stop") {
        request(kStop);
        return "ok stopping\n";
    }
    if (v == "reset") {
        request(kReset);
        return "ok resetting\n";
    }
    if (v == "fault" && fields >= 3) {
        host::FsvcFaults f;
        std::string w = what;
        if (w == "fail-request") f.fail_request = n;
        else if (w == "power-cut") {
            f.power_cut_after = n;
            f.torn_bytes = fields >= 4 ? torn : -1;
        } else {
            return "error unknown fault " + w + "\n";
        }
        fsvc.setFaults(f);
        return "ok\n";
    }
    return "error unknown command: " + line + "\n";
}

int probe(const module_entry_table* module, int first, int last) {
    for (int cmd = first; cmd <= last; ++cmd) {
        if (cmd >= MODULE_IOCTL_START && cmd <= MODULE_IOCTL_SHUTDOWN) continue;  // effects
        uint32_t word = 0;
        int32_t rc;
        {
            host::EntryCall call;
            rc = module->ioctl(0, 0, cmd, reinterpret_cast<intptr_t>(&word));
        }
        say("cardhost: ioctl " + std::to_string(cmd) + " -> " + std::to_string(rc) + "\n");
    }
    return 0;
}

// Runs the card's orderly shutdown and waits for it at most kShutdownLimit: a card that hangs
// in it must not keep the host from stopping.
void shutdownCard(const module_entry_table* module) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([module, done] {
        host::adoptThread("tHostStop");
        {
            host::EntryCall call;
            module->ioctl(0, 0, MODULE_IOCTL_SHUTDOWN, 0);
        }
        std::lock_guard<std::mutex> lk(done->m);
        done->done = true;
        done->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(done->m);
    if (!done->cv.wait_for(lk, kShutdownLimit, [&] { return done->done; }))
        say("cardhost: the card's shutdown did not end in time\n");
}

}  // namespace

int main(int argc, char** argv) {
    CardOptions opts;
    std::string error;
    if (!host::parseCardOptions(argc, argv, &opts, &error)) {
        if (!error.empty()) fprintf(stderr, "cardhost: %s\n", error.c_str());
        fputs(host::cardUsage(), stderr);
        return error.empty() ? 0 : kExitBadUsage;
    }
    rlimit lim{kMaxDescriptors, kMaxDescriptors};
    setrlimit(RLIMIT_NOFILE, &lim);

    // Only the main thread takes the stop signals.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Everything the host creates in the state directory is the card's alone.
    umask(077);
    std::string tightened = host::tightenStateDir(opts.state_dir);
    host::FileService fsvc(opts.state_dir);
    // A new card's flash holds the built modules.
    if ((opts.module.empty() &&
         !host::provisionImages(opts.state_dir, builtModule("mainimage"), builtModule("smallstack"), &error)) ||
        !fsvc.prepare(&error) || !ensureMfgRecord(opts.state_dir, &error)) {
        fprintf(stderr, "cardhost: %s\n", error.c_str());
        return kExitLoad;
    }
    host::KernelOptions k;
    k.console_log = opts.state_dir + "/console.log";
    k.console_to_stdout = opts.console_stdout;
    k.heap_limit = opts.heap_limit;
    k.time_scale = opts.time_scale;
    host::kernelInit(k);
    host::adoptThread("tHostMain");
    if (!tightened.empty()) say(tightened);
    // Command-line settings win over the state directory's file.
    for (auto& [name, value] : opts.settings) host::setSetting(name, value);
    host::loadSettings(opts.state_dir + "/settings.conf");
    // The code-signing certificate may be named by its file; the card is given its text.
    if (!host::readSettingFile("codesign-cert", &error)) say("cardhost: " + error + "\n");

    // Stop and reset requests may come from the printer's thread as soon as it runs.
    g_wake_fd = eventfd(0, EFD_CLOEXEC);
    // A card halted after a fatal exception is restarted, as the printer does with its card.
    host::setCardHalt([](uint32_t) { request(kReload); });
    // The printer is there before the card starts, as in a real printer.
    std::unique_ptr<printer::PrinterSim> sim;
    if (!opts.no_printer) {
        printer::PrinterSim::Options po;
        po.state_dir = opts.state_dir + "/printer";
        mkdir(po.state_dir.c_str(), 0700);
        if (!printer::loadPrinterProfile(po.state_dir, opts.printer_profile, &po.profile, &error)) {
            fprintf(stderr, "cardhost: %s\n", error.c_str());
            return kExitBadUsage;
        }
        po.reset_card = [] { request(kReload); };
        const uint16_t webPort = po.profile.web_port;
        sim = std::make_unique<printer::PrinterSim>(std::move(po));
        sim->attach();
        // The printer's web server is reached at this loopback port (the remap of port 80).
        if (webPort) host::setSetting("printer.web_port", std::to_string(webPort));
    }

    host::setCardRestart([] { request(kReload); });

    // The board's controller is on the bus before the card probes it.
    host::CardBoard board;
    std::string boardName = opts.board;
    if (boardName.empty()) boardName = host::setting("board");
    if (boardName.empty()) boardName = host::nic::kDefaultBoard;
    // The card's MIB leaves the controller's cable out.
    host::setSetting("wire", opts.wire);
    std::string phy = opts.phy.empty() ? host::setting("phy") : opts.phy;
    if (!board.setUp(boardName, opts.wire, phy, &error)) say("cardhost: " + error + "\n");

    std::string module_path = modulePath(opts, &error);
    if (module_path.empty()) {
        fprintf(stderr, "cardhost: %s\n", error.c_str());
        return kExitLoad;
    }
    void* handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "cardhost: cannot load %s: %s\n", module_path.c_str(), dlerror());
        return kExitLoad;
    }
    auto* module = static_cast<const module_entry_table*>(dlsym(handle, "entry_points"));
    auto hook = reinterpret_cast<host::DebugHook>(dlsym(handle, "dbg_console_hook"));
    if (!module || !module->ioctl || !module->install) {
        fprintf(stderr, "cardhost: %s has no entry table\n", module_path.c_str());
        return kExitLoad;
    }
    say("cardhost: loaded " + module_path + "\n");
    {
        host::EntryCall call;
        module->install(0, 0, 0, 0);
    }
    if (opts.probe_first >= 0) return probe(module, opts.probe_first, opts.probe_last);

    fsvc.setFaults(opts.faults);
    fsvc.start(module);
    uint64_t early = host::callsBeforeStart();
    host::markStarted();
    if (opts.count_host_calls) say("host calls before ioctl 4: " + std::to_string(early) + "\n");
    int32_t start_rc;
    {
        host::EntryCall call;
        start_rc = module->ioctl(0, 0, MODULE_IOCTL_START, 0);
    }
    if (start_rc != 0) {
        fprintf(stderr, "cardhost: the module did not start (its console log says why)\n");
        host::consoleFlush();
        _exit(kExitLoad);
    }
    auto started = std::chrono::steady_clock::now();
    host::sanitizerProbe();

    std::string dbg_path = opts.state_dir + "/skdb.sock";
    int dbg_fd = host::listenUnix(dbg_path, &error);
    if (dbg_fd >= 0 && hook) std::thread(host::serveDebugSessions, dbg_fd, hook).detach();
    host::ControlSocket ctl;
    if (!ctl.listen(opts.state_dir + "/ctl.sock",
                    [&](const std::string& line) {
                        return control(line, opts, module_path, fsvc, started, sim.get(), board);
                    },
                    &error))
        fprintf(stderr, "cardhost: control socket: %s\n", error.c_str());
    if (opts.console_stdin) std::thread(readConsole, module).detach();

    int sig_fd = signalfd(-1, &stops, SFD_CLOEXEC);
    pollfd fds[2] = {{sig_fd, POLLIN, 0}, {g_wake_fd, POLLIN, 0}};
    int timeout_ms = opts.run_for > 0 ? int(opts.run_for * 1000) : -1;
    int rc = poll(fds, 2, timeout_ms);
    if (rc == 0 || (rc > 0 && (fds[0].revents & POLLIN))) request(kStop);   // time up, or a signal
    int why = g_request.load();
    bool reset = rc > 0 && (why == kReset || why == kReload);

    ctl.close();
    if (why == kStop || why == kReset) shutdownCard(module);
    if (dbg_fd >= 0) {
        close(dbg_fd);
        unlink(dbg_path.c_str());
    }
    fsvc.flush();
    if (reset) {
        // The jobs the printer was taking end with the reset, and their files are closed.
        if (sim) sim->stopForReset();
        say("cardhost: reset\n");
        host::consoleFlush();
        std::vector<char*> args;
        for (auto& a : opts.argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The reloaded host starts with nothing of this one but its standard streams: the
        // libraries the card uses open descriptors of their own without close-on-exec.
        if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) perror("cardhost: close-on-exec");
        execv("/proc/self/exe", args.data());
        perror("cardhost: reset");
        _exit(1);
    }
    say("cardhost: stopped\n");
    host::consoleFlush();
    fflush(stdout);
    // Firmware tasks are still running; leave without running static destructors under them.
    _exit(0);
}
