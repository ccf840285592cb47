/*
 * Turns the command line into a CardOptions in one pass over argv, stopping at the first bad
 * argument with a message. Options that take a value consume the following argument, and several
 * are checked for form or range on the spot. Repeating a plain option overwrites its field, while
 * settings collect in order. After a failure the structure may be partly filled, so the caller
 * must not use it.
 */
#include "host/main/card_options.h"

#include <cstdlib>
#include <cstring>

namespace host {

namespace {

bool number(const char* text, uint64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8. Text left after the
    // digits, as in "10k", is refused below.
    unsigned long long v = strtoull(text, &end, 0);
    if (*end) return false;
    *out = v;
    return true;
}

}  // namespace

const char* cardUsage() {
    // Kept by hand alongside the parser: a new option needs a branch in parseCardOptions and a
    // mention here.
    return "usage: cardhost [--state DIR] [--image mainimage|smallstack | --module PATH]\n"
           "                [--run-for SECONDS] [--quiet] [--no-stdin] [--time-scale N]\n"
           "                [--count-host-calls] [--probe-ioctls FIRST-LAST] [--heap-limit BYTES]\n"
           "                [--fsvc-fail N] [--power-cut-after N[:TORN]] [--set NAME=VALUE]...\n"
           "                [--printer-profile FILE | --no-printer] [--trace-startup]\n"
           "                [--board rtl8139cp|zkmac] [--wire IFNAME] [--phy ID/PART[@ADDRESS]]\n";
}

bool parseCardOptions(int argc, char** argv, CardOptions* out, std::string* error) {
    // Copied before parsing and including argv[0], because main hands this list to execv on a
    // reset.
    for (int i = 0; i < argc; ++i) out->argv.emplace_back(argv[i]);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The value may
        // itself begin with "--".
        auto value = [&](const char** v) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        uint64_t n = 0;
        if (a == "--state") {
            if (!value(&v)) return false;
            out->state_dir = v;
        } else if (a == "--module") {
            if (!value(&v)) return false;
            out->module = v;
        } else if (a == "--image") {
            if (!value(&v)) return false;
            out->image = v;
            if (out->image != "mainimage" && out->image != "smallstack") {
                *error = "unknown image " + out->image;
                return false;
            }
        } else if (a == "--run-for") {
            if (!value(&v)) return false;
            // Fractions work: 2.5 becomes a poll timeout of 2500 ms in main.
            out->run_for = atof(v);
        } else if (a == "--quiet") {
            out->console_stdout = false;
        } else if (a == "--no-stdin") {
            out->console_stdin = false;
        } else if (a == "--count-host-calls") {
            out->count_host_calls = true;
        } else if (a == "--probe-ioctls") {
            if (!value(&v)) return false;
            // "5-5" probes one number. The first bound must not be negative because main takes
            // probe_first >= 0 as the sign that probing was asked for.
            if (sscanf(v, "%d-%d", &out->probe_first, &out->probe_last) != 2 ||
                out->probe_first < 0 || out->probe_last < out->probe_first) {
                *error = "bad range for --probe-ioctls";
                return false;
            }
        } else if (a == "--heap-limit" || a == "--time-scale" || a == "--fsvc-fail") {
            if (!value(&v)) return false;
            if (!number(v, &n)) {
                *error = "bad number for " + a;
                return false;
            }
            if (a == "--heap-limit") out->heap_limit = size_t(n);
            // A scale of 0 is raised to 1, so time_scale stays nonzero for small inputs.
            if (a == "--time-scale") out->time_scale = uint32_t(n ? n : 1);
            if (a == "--fsvc-fail") out->faults.fail_request = n;
        } else if (a == "--power-cut-after") {
            if (!value(&v)) return false;
            std::string s = v;
            size_t colon = s.find(':');
            uint64_t torn = 0;
            // Without a colon substr(0, npos) is the whole text. "100:512" gives n = 100 and torn
            // = 512, while "100:" and "0" are refused.
            if (!number(s.substr(0, colon).c_str(), &n) || n == 0 ||
                (colon != std::string::npos && !number(s.substr(colon + 1).c_str(), &torn))) {
                *error = "bad value for --power-cut-after";
                return false;
            }
            out->faults.power_cut_after = n;
            // -1 marks that no torn size was given, which differs from an explicit "100:0".
            out->faults.torn_bytes = colon == std::string::npos ? -1 : int64_t(torn);
        } else if (a == "--set") {
            if (!value(&v)) return false;
            std::string s = v;
            size_t eq = s.find('=');
            // The first = splits, so "a=b=c" sets a to "b=c"; an empty value is allowed, an empty
            // name is not.
            if (eq == std::string::npos || eq == 0) {
                *error = "--set takes NAME=VALUE";
                return false;
            }
            out->settings.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (a == "--printer-profile") {
            if (!value(&v)) return false;
            out->printer_profile = v;
        } else if (a == "--board") {
            if (!value(&v)) return false;
            out->board = v;
            // Checks just the command-line name; a name from the "board" setting reaches
            // CardBoard::setUp without passing here.
            if (out->board != "rtl8139cp" && out->board != "zkmac") {
                *error = "unknown board " + out->board;
                return false;
            }
        } else if (a == "--wire") {
            if (!value(&v)) return false;
            out->wire = v;
        } else if (a == "--phy") {
            if (!value(&v)) return false;
            // Kept as text; CardBoard::setUp parses it and reports a malformed one.
            out->phy = v;
        } else if (a == "--no-printer") {
            out->no_printer = true;
        } else if (a == "--trace-startup") {
            out->settings.emplace_back("startup.trace", "1");   // read by the module's start-up
        } else if (a == "-h" || a == "--help") {
            *error = "";
            return false;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

}  // namespace host
