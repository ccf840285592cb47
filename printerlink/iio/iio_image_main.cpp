// What the full image registers with the printer.
#include "printerlink/iio/iio_cgp.h"
#include "printerlink/printerlink.h"

int iioConfigPageCount() { return printerlink::kConfigPageRegistrations; }
