// The data-manager keys of the printer link (printerlink/, the backplane's component 0x0b).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define PRINTERLINK_KEYS(KEY) \
    KEY(kBpLinkSeen, 0x080b0000u) \
    KEY(kBpType, 0x080b0001u) \
    KEY(kDeviceStatusDetail, 0x080b0002u) /* read by the LLC service and SNMP, not written here */ \
    KEY(kBpState, 0x080b0003u)            /* cKeyBpState */ \
    KEY(kPeripheralError, 0x080b0004u) \
    KEY(kStatusLength, 0x080b0005u) \
    KEY(kStatusChanges, 0x080b0006u) \
    KEY(kStatusOffline, 0x080b0007u)      /* status byte 0 */ \
    KEY(kStatusAttention, 0x080b0008u)    /* paper, jam, overrun or memory trouble */ \
    KEY(kStatusError, 0x080b0009u)        /* status byte 1 */ \
    KEY(kStatusPaper, 0x080b000au)        /* status byte 2 */ \
    KEY(kStatusByte8, 0x080b000bu)        /* bytes 8 to 18: 0x080b000b to 0x080b0015 */ \
    KEY(kStatusToner, 0x080b000cu)        /* status byte 9: toner */ \
    KEY(kStatusByte14, 0x080b0011u) \
    KEY(kStatusText0, 0x180b0016u)        /* ASCII status texts 0 to 3 */ \
    KEY(kDeviceId, 0x180b001au) \
    KEY(kPrinterClass, 0x080b001cu) \
    KEY(kInterfaceVersion, 0x080b001du) \
    KEY(kIdentified, 0x080b0020u) \
    KEY(kIdentifyByte6, 0x080b0021u) \
    KEY(kIdentifyByte7, 0x080b0022u) \
    KEY(kHasPjl, 0x080b0023u) \
    KEY(kHasPostScript, 0x080b0024u) \
    KEY(kPeripheralName, 0x980b0025u) \
    KEY(kDefaultPeripheralName, 0x180b0027u) \
    KEY(kPeripheralType, 0x180b0028u) \
    KEY(kPeripheralType2, 0x180b0029u) \
    KEY(kPeripheralType3, 0x180b002au) \
    KEY(kModel, 0x180b002bu) \
    KEY(kPrintChannels, 0x080b002cu) \
    KEY(kResetsNovell, 0x080b0037u)       /* channel 1 */ \
    KEY(kResetsLanman, 0x080b0038u)       /* channel 2 */ \
    KEY(kResetsTcpip, 0x080b0039u)        /* channel 3 */ \
    KEY(kResetsAtalkPrint, 0x080b003au)   /* channels 4 to 6 */ \
    KEY(kResetsDmode, 0x080b003bu)        /* channel 7 */ \
    KEY(kLanguage, 0x080b003cu) \
    KEY(kPageLanguages, 0x080b003du) \
    KEY(kPhantomEojAck, 0x880b0040u) \
    KEY(kCrcParseChannel, 0x080b005au)    /* the channel whose back channel is parsed; 0: every one */ \
    KEY(kMenuType, 0x080b005bu) \
    KEY(kHasPcl, 0x080b005eu) \
    KEY(kHasPml, 0x080b0060u) \
    KEY(kCrcParsing, 0x880b0061u) \
    KEY(kHasGl2, 0x080b0068u) \
    KEY(kUsbMode, 0x080b0045u)            /* 1: the print server hosts the USB device */ \
    KEY(kUsbModelText, 0x180b0049u)       /* the printer's USB identification texts */ \
    KEY(kUsbManufacturerText, 0x180b004au) \
    KEY(kUsbThirdText, 0x180b004bu)

// The CRC message store's keys: created with the store, when the first CRC line arrives.
#define PRINTERLINK_CRC_KEYS(KEY) \
    KEY(kCrcReserved, 0x080b002du)        /* created 0, not changed by the card */ \
    KEY(kCrcCount, 0x080b002eu)           /* CRC messages received, wraps past 0xffff */ \
    KEY(kCrcFirstRows, 0x180b002fu)       /* rows 0 to 7: 0x180b002f to 0x180b0036 */ \
    KEY(kCrcLaterRows, 0x180b004eu)       /* rows 8 to 19: 0x180b004e to 0x180b0059 */ \
    KEY(kCrcNextMessage, 0x580b0062u)     /* set-always: the next CRC message */

namespace printerlink::key {
enum : uint32_t { PRINTERLINK_KEYS(KEY_DECLARE) PRINTERLINK_CRC_KEYS(KEY_DECLARE) };
}  // namespace printerlink::key
