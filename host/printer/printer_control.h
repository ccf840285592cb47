// The printer's commands on the card's control socket ("printer ..." lines of cardctl).
#pragma once

#include <string>

#include "host/printer/printer_sim.h"

namespace printer {

// Runs one command (the words after "printer") and returns the answer: lines of text, the
// first word "error" when the command failed.
std::string printerCommand(PrinterSim& sim, const std::string& args);
const char* printerCommandHelp();

// The profile a card's printer plays: the state directory's printer/profile when it exists
// (else the built-in one), then the settings remembered in printer/overrides.
bool loadPrinterProfile(const std::string& printer_dir, const std::string& profile_path,
                        Profile* profile, std::string* error);

}  // namespace printer
