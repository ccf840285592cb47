// The channels the printer announces: identifiers, names and the tables that hold them.
// Private to printerlink/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace printerlink {

// Channel identifiers: the top four bits select the family.
namespace chan {
constexpr uint32_t kFamilyShift = 28;
constexpr uint32_t kFamilyStream = 0;
constexpr uint32_t kFamilyMapped = 1;
constexpr uint32_t kFamilyDatagram = 8;
constexpr uint32_t kLookupByName = 0x11000000;
constexpr uint32_t kLookupById = 0x12000000;
constexpr uint32_t kGenericFirst = 0x13000001;   // six registrations of "generic"
constexpr int kGenericCount = 6;
constexpr uint32_t kScan = 0x14000000;
constexpr uint32_t kMenu = 0x15000000;
constexpr uint32_t kConfig = 0x16000000;
constexpr uint32_t kXipControl = 0x8100000a;
constexpr uint32_t kXipDatagramBase = 0x82000000;
constexpr uint32_t kPmlRequest = 0x83000080;
constexpr uint32_t kPmlTrap = 0x84000080;

constexpr int kStreamTableSize = 97;   // index = stream channel number
constexpr int kXipFirst = 16, kXipLast = 80;
constexpr int kGeneralFirst = 81, kGeneralLast = 96;
constexpr uint16_t kPmlSocket = 0x80;
constexpr uint16_t kXipControlSocket = 10;
constexpr uint32_t kStreamBlockSize = 1460;
constexpr uint32_t kDatagramMax = 8192;
constexpr uint32_t kDatagramMin = 24;
constexpr uint16_t kDatagramHeaders = 2;   // printer packets each datagram channel may hold
constexpr uint32_t kNoWriteLimit = 0xffffffff;
}  // namespace chan

struct StreamChannel {
    int number = 0;
    std::string name;
    uint32_t block_size = chan::kStreamBlockSize;
    uint16_t printer_number = 0;   // general services: the number the printer gave
    std::string services;          // general services: ";" name ";" name ";"
    bool registered = false;
};

// Where the channels are registered: the channel device (hlio). Without one the channels
// exist only in the manager's tables.
class Backplane;

class ChannelDevice {
public:
    virtual ~ChannelDevice() = default;
    // The handler that serves the channels registered from now on.
    virtual void setHandler(Backplane* handler) = 0;
    virtual int registerChannel(const std::string& name, uint32_t id, uint32_t max_write,
                                bool activate_on_close) = 0;
    virtual void unregisterChannel(uint32_t id) = 0;
};

}  // namespace printerlink
