// The transport's write buffers as segments of network buffers (zero-copy back channel).
#include "platform/ezj/ezj.h"
#include "printerlink/common/link_common.h"

namespace printerlink {

// Lends write buffers to network buffers without copying: each segment carries this function and
// its transport, so releasing the segment hands the buffer back to the transport it came from.
void QioFreeWriteBuffer(uint8_t* buffer, void* transport) {
    static_cast<Transport*>(transport)->freeWriteBuffer(buffer);
}

bool Transport::addWriteZbufferSegment(ZBUF_ID zbuf) {
    uint8_t* b = getWriteBuffer();
    if (!b) return false;
    if (zbufInsertBuf(zbuf, b, int(getWriteBufferSize()), 0, QioFreeWriteBuffer, this) < 0) {
        // A failed insert leaves the buffer with this method, which must hand it back itself.
        freeWriteBuffer(b);
        return false;
    }
    return true;
}

ZBUF_ID Transport::getWriteZbuffer() {
    ZBUF_ID z = zbufCreate();
    if (!z) {
        kkprintf("iio: no network buffer for back-channel data\n");
        return 0;
    }
    if (!addWriteZbufferSegment(z)) {
        kkprintf("iio: no write buffer for back-channel data\n");
        zbufDelete(z);
        return 0;
    }
    return z;
}

}  // namespace printerlink
