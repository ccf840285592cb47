// The data-manager keys of the USB host's device table (component 0x0d) that other
// subsystems read.
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define USB_KEYS(KEY) \
    KEY(cKeyUsbDeviceCount, 0x080d0000u) \
    KEY(cKeyUsbDeviceClass, 0x080d0001u)   /* per entry */ \
    KEY(cKeyUsbDeviceVendor, 0x080d0003u) \
    KEY(cKeyUsbDeviceProduct, 0x080d0004u) \
    KEY(cKeyUsbDeviceModel, 0x180d0005u) \
    KEY(cKeyUsbDeviceManufacturer, 0x180d0006u) \
    KEY(cKeyUsbDeviceThird, 0x180d0007u)

enum : uint32_t { USB_KEYS(KEY_DECLARE) };
