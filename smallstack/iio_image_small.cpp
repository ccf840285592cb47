// What the reduced image registers with the printer: its one configuration page.
#include "printerlink/printerlink.h"

int iioConfigPageCount() { return 1; }
