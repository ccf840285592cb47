// PCI configuration access for the Ethernet drivers. The host names a device by one handle,
// which travels in the bus-number argument.
#include "host/kernel/host_api.h"
#include "platform/ezj/ezj.h"

namespace {
uintptr_t hex(const void* p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

extern "C" {

int pciFindDevice(int vendorId, int deviceId, int index, int* busNo, int* deviceNo, int* funcNo) {
    kkprintf("pciFindDevice: vendorId(0x%x), deviceId(0x%x)\n", static_cast<unsigned>(vendorId),
             static_cast<unsigned>(deviceId));
    int id = host_pci_find(static_cast<uint32_t>(vendorId), static_cast<uint32_t>(deviceId));
    if (id != -1) {
        if (busNo) *busNo = id;
        if (deviceNo) *deviceNo = 0;
        if (funcNo) *funcNo = 0;
    }
    kkprintf("pciFindDevice: id(0x%x), pBusNo(0x%lx), pDeviceNo(0x%lx), pFuncNo(0x%lx), "
             "*pBusNo(0x%x), *pDeviceNo(0x%x), *pFuncNo(0x%x)\n",
             static_cast<unsigned>(id), static_cast<unsigned long>(hex(busNo)),
             static_cast<unsigned long>(hex(deviceNo)), static_cast<unsigned long>(hex(funcNo)),
             busNo ? static_cast<unsigned>(*busNo) : 0u, deviceNo ? static_cast<unsigned>(*deviceNo) : 0u,
             funcNo ? static_cast<unsigned>(*funcNo) : 0u);
    return id == -1 ? -1 : 0;
}

uintptr_t pciGetBaseAddress(int busNo, int bar) {
    kkprintf("pciGetBaseAddress: busNo(0x%x)\n", static_cast<unsigned>(busNo));
    uintptr_t base = host_pci_mapped_base(busNo, bar);
    kkprintf("pciGetBaseAddress: base(0x%lx)\n", static_cast<unsigned long>(base));
    return base;
}

int pciConfigInByte(int busNo, int, int, int offset, uint8_t* value) {
    if (value) *value = static_cast<uint8_t>(host_pci_config_read(busNo, offset, 1));
    return 0;
}

int pciConfigInWord(int busNo, int, int, int offset, uint16_t* value) {
    if (value) *value = static_cast<uint16_t>(host_pci_config_read(busNo, offset, 2));
    return 0;
}

int pciConfigInLong(int busNo, int, int, int offset, uint32_t* value) {
    if (value) *value = host_pci_config_read(busNo, offset, 4);
    return 0;
}

int pciConfigOutByte(int busNo, int, int, int offset, uint8_t value) {
    host_pci_config_write(busNo, offset, 1, value);
    return 0;
}

int pciConfigOutWord(int busNo, int, int, int offset, uint16_t value) {
    host_pci_config_write(busNo, offset, 2, value);
    return 0;
}

int pciConfigOutLong(int busNo, int, int, int offset, uint32_t value) {
    host_pci_config_write(busNo, offset, 4, value);
    return 0;
}

int pciGetVector(int busNo) { return host_pci_vector(busNo); }

}  // extern "C"
