// The printer's control panel and configuration-page printer: MenuData and ConfigPageData
// requests to the card, one at a time, and what the card answered.
// Included by the printer's parts (host/printer) only; the host and tests use printer_sim.h.
//
// Lock order: the panel has no lock; it calls the rings and the control state, and waits for
// the card's answer with no lock held.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/printer/printer_control_state.h"
#include "host/printer/printer_records.h"
#include "host/printer/printer_rings.h"

namespace printer {

class Panel {
public:
    Panel(Rings& rings, Control& control) : rings_(rings), control_(control) {}

    PanelReply menuRequest(uint8_t modifier, const std::string& text, std::chrono::milliseconds timeout);
    PanelReply configPageLine(uint32_t line, uint32_t page, std::chrono::milliseconds timeout);
    bool printConfigPage(uint32_t page, std::vector<std::string>* lines, size_t max_lines,
                         std::chrono::milliseconds timeout);

private:
    PanelReply request(const PgpRequest& r, std::chrono::milliseconds timeout);

    Rings& rings_;
    Control& control_;
};

}  // namespace printer
