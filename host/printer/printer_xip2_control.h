// The control socket's "xip2 ..." commands: the printer's side of the Xip2 proxy driven by
// hand or by tests (the control channel's indications, raw messages, system queries and UDP
// endpoints through the card).
// Included by the host (cardhost's control socket) only.
#pragma once

#include <string>

namespace printer {

class PrinterSim;

std::string xip2Command(PrinterSim& sim, const std::string& args);

}  // namespace printer
