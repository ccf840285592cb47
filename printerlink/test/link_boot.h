// Start of the printer-link tests: the host, the module heap and the task layer, once per
// test program; the card's side of the link against a simulated printer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "host/kernel/host_api.h"
#include "host/printer/printer_sim.h"
#include "platform/os/os.h"
#include "printerlink/printerlink.h"
#include "tests/support/test_host.h"

namespace linktest {

// n bytes of a job that no pattern makes easy to mistake for another.
inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(gen());
    return s;
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

inline bool bootTaskLayer() {
    static const bool booted = [] {
        testsupport::TestHost::get();
        semVslLibInit();
        return taskLibInit() == 0;
    }();
    return booted;
}

// The card's side of the link, as at power-on.
inline void startCard() {
    ASSERT_EQ(qioInit(OrselCrbPtr()), 0);
    ASSERT_EQ(iioInit(), 0);
    OrselCrbReady();
}

// A simulated printer attached to a card just started. When the printer resets the card, the
// link starts again (after on_reset, when there is one).
inline std::unique_ptr<printer::PrinterSim> attachPrinter(printer::PrinterSim::Options o,
                                                          std::function<void()> on_reset = {}) {
    o.reset_card = [on_reset = std::move(on_reset)] {
        if (on_reset) on_reset();
        printerlink::printerLinkDestroy();
        startCard();
    };
    auto sim = std::make_unique<printer::PrinterSim>(std::move(o));
    sim->attach();
    startCard();
    return sim;
}

// The printer first, so that no step of it reaches a link that is gone.
inline void detachPrinter(printer::PrinterSim* sim) {
    sim->detach();
    printerlink::printerLinkDestroy();
}

}  // namespace linktest
