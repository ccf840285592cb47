// The printer's Host Resources status objects (hrDeviceStatus, hrPrinterStatus and
// hrPrinterDetectedErrorState of device 1) as its status bytes make them, so that a manager
// reading them through the card sees the conditions the printer reports.
// Included by the printer's parts (host/printer) and their tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/printer/printer_pml.h"
#include "host/printer/printer_profile.h"

namespace printer {

struct StatusObjects {
    uint32_t device = 2;            // hrDeviceStatus: running(2), warning(3), down(5)
    uint32_t printer = 3;           // hrPrinterStatus: other(1), idle(3), printing(4), warmup(5)
    std::vector<uint8_t> errors;    // hrPrinterDetectedErrorState, one octet or two
};

StatusObjects statusObjects(const std::array<uint8_t, kStatusBytes>& status);

// Where the PML table holds the three objects.
extern const Oid kHrDeviceStatus, kHrPrinterStatus, kHrPrinterErrorState;

}  // namespace printer
