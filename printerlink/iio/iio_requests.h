// What the stream and datagram channels read from the channel device's requests: the data a
// write request carries (its copy or its network buffer), and the request status of the
// printer's end-of-stream markers.
// Who includes it: printerlink/iio/ alone, and the link's tests; other folders reach the link
// through printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/zbuf/zbuf.h"
#include "printerlink/hlio/hlio.h"

namespace printerlink {

// Copies n bytes of the request's data from offset to out: from its network buffer segment
// by segment, or from its buffer. False when the buffer holds fewer.
inline bool requestBytes(const Irp* r, uint32_t offset, uint8_t* out, uint32_t n) {
    if (r->kind == IRP_WRITE_ZBUF)
        return zbufExtractCopy(r->zbuf, int(offset), out, int(n)) == int(n);
    memcpy(out, r->data + offset, n);
    return true;
}

// The text of the printer's CRC lines in back-channel data.
constexpr char kBackchannelCrcPattern[] = "Page ";

// Markers 2, 3 and 4 end a job's back-channel stream; the read that meets one fails with it.
inline bool endsStream(uint8_t marker) { return marker >= 2 && marker <= 4; }
inline uint32_t statusOfMarker(uint8_t marker) {
    switch (marker) {
    case 2: return uint32_t(hlioerr::kPrinterEoj);
    case 3: return uint32_t(hlioerr::kPrinterEoj3);
    case 4: return uint32_t(hlioerr::kPrinterEoj4);
    default: return 0;
    }
}

}  // namespace printerlink
