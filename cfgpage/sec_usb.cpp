// The section of a printer on USB: the names of the device and how the card talks to it.
#include <cstring>

#include "cfgpage/prui_text.h"
#include "cfgpage/sec_values.h"
#include "cfgpage/sections.h"
#include "config/dm/dm.h"
#include "config/keys/printerlink_keys.h"
#include "config/keys/usb_keys.h"

namespace cfgpage {

namespace {

constexpr uint32_t kUnknown = 0x3D;
constexpr uint32_t kPrinterClass = 2;
// The card's own USB parts, never the printer.
constexpr uint32_t kOwnVendor = 0x03EB, kOwnProducts[] = {0x7605, 0x7603};

struct UsbDeviceInfo {
    char manufacturer[PRUI_TEXT_MAX], model[PRUI_TEXT_MAX], third[PRUI_TEXT_MAX], status[PRUI_TEXT_MAX];
};
UsbDeviceInfo gUsb;

// A name key, or "Unknown" when it is unreadable or empty.
void portName(char* value, uint32_t key, uint32_t index, int language) {
    if (dmGetString(key, value, PRUI_TEXT_MAX, index) < 0 || !value[0]) setMessage(value, kUnknown, language);
}

// The first printer in the card's USB device table, or -1.
int cfgPageFindNextUsbDevice() {
    const uint32_t count = dmGetUint32D(cKeyUsbDeviceCount, 0, 0);
    for (uint32_t i = 0; i < count && i < 16; ++i) {
        if (dmGetUint32D(cKeyUsbDeviceClass, 0, i) != kPrinterClass) continue;
        const uint32_t vendor = dmGetUint32D(cKeyUsbDeviceVendor, 0, i), product = dmGetUint32D(cKeyUsbDeviceProduct, 0, i);
        if (vendor == kOwnVendor && (product == kOwnProducts[0] || product == kOwnProducts[1])) continue;
        return int(i);
    }
    return -1;
}

void gatherPortInfo(int language) {
    memset(&gUsb, 0, sizeof gUsb);
    const uint32_t mode = dmGetUint32D(printerlink::key::kUsbMode, 1, 0);
    if (mode == 1) {
        const int device = cfgPageFindNextUsbDevice();
        if (device < 0) {
            for (char* t : {gUsb.manufacturer, gUsb.model, gUsb.third}) setMessage(t, kUnknown, language);
            setMessage(gUsb.status, 0xC68, language);
            if (!gUsb.status[0]) setText(gUsb.status, "Device Not Found");
            return;
        }
        portName(gUsb.manufacturer, cKeyUsbDeviceManufacturer, uint32_t(device), language);
        portName(gUsb.model, cKeyUsbDeviceModel, uint32_t(device), language);
        portName(gUsb.third, cKeyUsbDeviceThird, uint32_t(device), language);
        return setMessage(gUsb.status, 100, language);
    }
    portName(gUsb.manufacturer, printerlink::key::kUsbManufacturerText, 0, language);
    portName(gUsb.model, printerlink::key::kUsbModelText, 0, language);
    portName(gUsb.third, printerlink::key::kUsbThirdText, 0, language);
    switch (mode) {
        case 2: return setMessage(gUsb.status, 0x67, language);
        case 3: return setMessage(gUsb.status, 0x61, language);
        case 4: return setText(gUsb.status, "MLC");
        case 5: return setText(gUsb.status, "IEEE 1284.4");
        case 6: return setMessage(gUsb.status, 0x126, language);
        case 0xFF: return setMessage(gUsb.status, 0x4A, language);
        default: return setMessage(gUsb.status, kUnknown, language);
    }
}

}  // namespace

int SectionUsbPrinterInformation(unsigned line, char* label, char* value, unsigned width, int language) {
    if (line > 3) return -1;
    if (line == 0) gatherPortInfo(language);
    static const uint32_t kLabels[] = {0x63, 0x65, 0x66, 0x62};
    const char* texts[] = {gUsb.manufacturer, gUsb.model, gUsb.third, gUsb.status};
    setMessage(label, kLabels[line], language);
    setText(value, texts[line]);
    if (line == 0 && strlen(label) + strlen(value) >= width) setMessage(label, 0x1A, language);
    return 0;
}

}  // namespace cfgpage
