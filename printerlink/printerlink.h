// The printer link: channel device, backplane, IIO manager, printer-UI channels and the protocol-state reporter.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int hlioInit(void);
int BpInit(void);
int brantle_pruiInit(void);
int CTM(void);
int tai_test_main(void);

}  // extern "C"
