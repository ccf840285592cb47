// NVRAM save and restore of the card configuration: ten settings mirrored into a 112-byte
// image in the printer's engine NVRAM, taken over by a card that is moved into the printer.
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int doZJISaveRestore(void);
int doZJISaveRestoreDeferred(void);

// The certificate fix-up flag, cleared by the call: non-zero once when the card's stored
// hardware address differed from its present one at start.
int zsrCheckCertFixup(void);

// Write requests made and those blocked after the write window closed.
uint32_t zsrWriteCount(void);
uint32_t zsrBlockedCount(void);

}  // extern "C"
