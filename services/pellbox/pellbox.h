// The device-data publisher: a family of data-manager keys that mirror the printer's and the
// interface's states, kept current by the task "pellboxUdr".
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/keys/lan_port_keys.h"
#include "config/keys/pellbox_keys.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/xip2_keys.h"

extern "C" {

// Printer languages of UDR_KEY_PERIPH_SUPPORTED_LANG.
enum : uint32_t {
    UDR_LANG_PJL = 0x1,
    UDR_LANG_PCL = 0x10,
    UDR_LANG_PCLXL = 0x40,
    UDR_LANG_POSTSCRIPT = 0x100,
    UDR_LANG_GL2 = 0x400,
};

enum { UDR_NAME_MAX = 32, UDR_DEVICE_ID_MAX = 1024, UDR_MAC_BYTES = 6 };

// The address keys' record: a 32-bit length and up to eight bytes.
struct UdrMacAddress {
    uint32_t length;
    uint8_t bytes[8];
};

// Starts the publisher and the task "pellboxInitActv", which sets up the language support and
// registers the module tests "Brantle Pellbox" and "PELL Debug Page".
int pellboxInit(void);
// Creates the publisher's keys and starts the task "pellboxUdr".
int pellboxUdrInit(void);
// Runs the check of one watched key (what the task does for each change record).
void pellboxUdrCheck(uint32_t key);

// Mappings between the stack's link modes and the published ones.
uint32_t pellboxMapCurrentMode(uint32_t linkMode);
uint32_t pellboxMapConfiguredMode(uint32_t linkMode);
uint32_t pellboxMapPublishedToConfigured(uint32_t published);
uint32_t pellboxMapInterfaceState(uint32_t state);

}  // extern "C"
