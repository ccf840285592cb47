// The received-frame side of the raw MAC sockets without the sockets: which part of a frame a
// socket reads and the source address it is given. Private to llc/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace llc {

struct MacRx {
    uint8_t from[16] = {};   // {16, 42, source MAC, type, SAP}
    size_t header = 0;       // the link header (Ethernet II 14, LLC 17, SNAP 22)
    size_t end = 0;          // a length-field frame ends at its length
};

// False for a frame no socket can take (too short, or shorter than its length field).
bool macParseFrame(const uint8_t* f, size_t n, MacRx* rx);
// Whether a socket with this peer address (zero MAC or SAP: any) takes the frame.
bool macPeerTakes(const uint8_t* peer, const MacRx& rx);

}  // namespace llc
