// The device-data publisher: a family of data-manager keys that mirror the printer's and the
// interface's states, kept current by the task "pellboxUdr".
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    UDR_KEY_PERIPH_MODEL = 0x184B0001,
    UDR_KEY_PERIPH_MANUFACTURER = 0x184B0002,
    UDR_KEY_PERIPH_SUPPORTED_LANG = 0x084B0003,
    UDR_KEY_PERIPH_CAPABILITIES = 0x084B0004,
    UDR_KEY_EWS_PROXY_PORT = 0x084B0005,
    UDR_KEY_INTERFACE_STATE = 0x084B0006,
    UDR_KEY_FP_STATE_TOGGLE = 0x084B0007,
    UDR_KEY_INTERFACE_INFO_CHANGE = 0x084B0008,
    UDR_KEY_INTERFACE_MODE_CURRENT = 0x084B0009,
    UDR_KEY_INTERFACE_MODE_CONFIGURED = 0x084B000A,
    UDR_KEY_INTERFACE_MAC = 0x104B000C,
    UDR_KEY_SNMP_SET_COMMUNITY_SOURCE = 0x084B000D,
    UDR_KEY_INTERFACE_DEFAULT_MAC = 0x104B000E,
};

// Printer languages of UDR_KEY_PERIPH_SUPPORTED_LANG.
enum : uint32_t {
    UDR_LANG_PJL = 0x1,
    UDR_LANG_PCL = 0x10,
    UDR_LANG_PCLXL = 0x40,
    UDR_LANG_POSTSCRIPT = 0x100,
    UDR_LANG_GL2 = 0x400,
};

// The keys the publisher watches.
enum : uint32_t {
    UDR_SRC_LAN_STATE = 0x080C0004,
    UDR_SRC_LINK_MODE_CURRENT = 0x080C0102,
    UDR_SRC_LINK_MODE_CONFIGURED = 0x880C0A05,
    UDR_SRC_POSTSCRIPT = 0x080B0024,
    UDR_SRC_PCL = 0x080B005E,
    UDR_SRC_GL2 = 0x080B0068,
    UDR_SRC_PJL = 0x080B0023,
    UDR_SRC_BP_STATE = 0x080B0003,
    UDR_SRC_DEVICE_ID = 0x180B001A,
    UDR_SRC_LAA = 0x900C0000,
    UDR_SRC_FACTORY_MAC = 0x100C0007,
    UDR_SRC_PANEL_STATE = 0x080C0001,
    UDR_SRC_EWS_PROXY_PORT = 0x08340150,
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
