// PML, the printer's management protocol: the codec of its datagrams and the request
// transport over "/dev/hlio/pmlRequest.0". Every call answers -1 on failure with errno -1
// (malformed data, refused outcome, channel failure), -2 (time-out, or the link not ready) or
// -3 (unknown object).
// Who includes it: printerlink/pml/ and the rooms above it (prui/, bp/, printerlink_init.cpp), and
// the link's tests; other folders reach the link through printerlink/printerlink.h only.
#pragma once

#include "printerlink/common/pml_wire.h"

namespace printerlink {

// Plugs the transport into the protocol-state reporter and the system manager.
void pmlInit();
// Adds the debug console's "pml" command.
void pmlConsoleInit();

}  // namespace printerlink
