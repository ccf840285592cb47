#include "host/printer/printer_status_objects.h"

namespace printer {

const Oid kHrDeviceStatus = {3, 3, 2, 1, 5, 1};
const Oid kHrPrinterStatus = {3, 3, 5, 1, 1, 1};
const Oid kHrPrinterErrorState = {3, 3, 5, 1, 2, 1};

namespace {

// The condition each status byte reports: its bit of the error state (bit 0 is the first
// octet's high bit) and whether the printer cannot print while it holds.
struct Condition {
    int byte;
    int bit;
    bool critical;
};
constexpr int kOffline = 6, kServiceRequested = 7;
const Condition kConditions[] = {
    {0, kOffline, true},             // offline
    {1, kServiceRequested, true},    // intervention needed
    {2, 1, true},                    // paper out: noPaper
    {8, 5, true},                    // paper jam: jammed
    {9, 2, false},                   // toner low: lowToner
    {10, kServiceRequested, true},   // page punt
    {11, kServiceRequested, true},   // memory out
    {15, 4, true},                   // door open: doorOpen
    {17, 12, true},                  // output bin: outputFull
};
constexpr int kBusy = 12, kInitializing = 14, kPrinting = 16;

}  // namespace

StatusObjects statusObjects(const std::array<uint8_t, kStatusBytes>& status) {
    StatusObjects o;
    uint16_t bits = 0;
    bool critical = false, warning = false;
    for (const Condition& c : kConditions) {
        if (!status[size_t(c.byte)]) continue;
        bits |= uint16_t(0x8000u >> c.bit);
        (c.critical ? critical : warning) = true;
    }
    o.errors.push_back(uint8_t(bits >> 8));
    if (bits & 0xff) o.errors.push_back(uint8_t(bits));
    const bool printing = status[kBusy] || status[kPrinting];
    if (critical) {
        o.device = 5;
        o.printer = 1;
    } else if (status[kInitializing]) {
        o.device = 5;
        o.printer = 5;
    } else {
        o.device = warning ? 3 : 2;
        o.printer = printing ? 4 : 3;
    }
    return o;
}

}  // namespace printer
