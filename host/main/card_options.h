// Command-line options of cardhost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/fsvc/file_service.h"

namespace host {

struct CardOptions {
    std::string state_dir = "state";
    std::string module;              // empty: the build's module named by image
    std::string image = "mainimage";
    double run_for = 0;              // seconds; 0: until stopped
    bool count_host_calls = false;
    int probe_first = -1, probe_last = -1;
    bool console_stdout = true;
    bool console_stdin = true;
    size_t heap_limit = 0;
    uint32_t time_scale = 1;
    FsvcFaults faults;
    std::vector<std::pair<std::string, std::string>> settings;   // --set NAME=VALUE
    std::string printer_profile;     // empty: printer/profile of the state, else built in
    bool no_printer = false;         // the card sits in no printer
    std::string board;               // empty: the setting "board", else the default board
    std::string wire = "wire0";      // the interface the Ethernet controller's frames use
    std::string phy;                 // empty: the setting "phy", else the board's default
    std::vector<std::string> argv;   // as given, for a reset
};

// Parses the arguments; false with a message for bad ones.
bool parseCardOptions(int argc, char** argv, CardOptions* out, std::string* error);
const char* cardUsage();

}  // namespace host
