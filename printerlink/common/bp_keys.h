// The data-manager keys the printer link writes, and the seam through which it writes them.
// Private to printerlink/: included by its own files and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace printerlink {

// Backplane keys (component 0x0b) and the few of other components the link touches.
namespace key {
constexpr uint32_t kBpLinkSeen = 0x080b0000;
constexpr uint32_t kBpType = 0x080b0001;
constexpr uint32_t kBpState = 0x080b0003;           // cKeyBpState
constexpr uint32_t kPeripheralError = 0x080b0004;
constexpr uint32_t kStatusLength = 0x080b0005;
constexpr uint32_t kStatusChanges = 0x080b0006;
constexpr uint32_t kStatusOffline = 0x080b0007;     // status byte 0
constexpr uint32_t kStatusAttention = 0x080b0008;   // paper, jam, overrun or memory trouble
constexpr uint32_t kStatusError = 0x080b0009;       // status byte 1
constexpr uint32_t kStatusPaper = 0x080b000a;       // status byte 2
constexpr uint32_t kStatusByte8 = 0x080b000b;       // bytes 8 to 18: 0x080b000b to 0x080b0015
constexpr uint32_t kStatusText0 = 0x180b0016;       // ASCII status texts 0 to 3
constexpr uint32_t kDeviceId = 0x180b001a;
constexpr uint32_t kPrinterClass = 0x080b001c;
constexpr uint32_t kInterfaceVersion = 0x080b001d;
constexpr uint32_t kIdentified = 0x080b0020;
constexpr uint32_t kIdentifyByte6 = 0x080b0021;
constexpr uint32_t kIdentifyByte7 = 0x080b0022;
constexpr uint32_t kHasPjl = 0x080b0023;
constexpr uint32_t kHasPostScript = 0x080b0024;
constexpr uint32_t kPeripheralName = 0x980b0025;
constexpr uint32_t kDefaultPeripheralName = 0x180b0027;
constexpr uint32_t kPeripheralType = 0x180b0028;
constexpr uint32_t kPeripheralType2 = 0x180b0029;
constexpr uint32_t kPeripheralType3 = 0x180b002a;
constexpr uint32_t kModel = 0x180b002b;
constexpr uint32_t kPrintChannels = 0x080b002c;
constexpr uint32_t kResetsNovell = 0x080b0037;      // channel 1
constexpr uint32_t kResetsLanman = 0x080b0038;      // channel 2
constexpr uint32_t kResetsTcpip = 0x080b0039;       // channel 3
constexpr uint32_t kResetsAtalkPrint = 0x080b003a;  // channels 4 to 6
constexpr uint32_t kResetsDmode = 0x080b003b;       // channel 7
constexpr uint32_t kLanguage = 0x080b003c;
constexpr uint32_t kPageLanguages = 0x080b003d;
constexpr uint32_t kPhantomEojAck = 0x880b0040;
constexpr uint32_t kMenuType = 0x080b005b;
constexpr uint32_t kHasPcl = 0x080b005e;
constexpr uint32_t kHasPml = 0x080b0060;
constexpr uint32_t kCrcParsing = 0x880b0061;
constexpr uint32_t kHasGl2 = 0x080b0068;
constexpr uint32_t kStartType = 0x08090012;         // 2: the card takes over a running link
constexpr uint32_t kCardRevision = 0x18090014;
constexpr uint32_t kCardProduct = 0x18090016;
constexpr uint32_t kFactoryReset = 0x08330001;
}  // namespace key

// Values of cKeyBpState.
enum BpState : uint32_t { kBpWaiting = 2, kBpIdentified = 3, kBpRegistered = 4, kBpException = 5 };

// Start type that asks for factory defaults (Identify byte 1).
constexpr uint32_t kStartTypeFactory = 4;
constexpr uint32_t kStartTypeTakeOver = 2;

// What the link needs of the data manager and the language store. Every call answers like
// the data manager: a count (0 or more) on success, -1 on failure.
class BpKeys {
public:
    virtual ~BpKeys() = default;
    virtual int getUint32(uint32_t key, uint32_t* value) = 0;
    virtual int setUint32(uint32_t key, uint32_t value) = 0;
    virtual int getString(uint32_t key, std::string* value) = 0;
    virtual int setString(uint32_t key, const std::string& value) = 0;
    virtual int increment(uint32_t key) = 0;
    // Sets all values in one operation, so that readers see them change together.
    virtual int setList(const std::vector<std::pair<uint32_t, uint32_t>>& values) = 0;
    // The persistent keys whose stored values appear once the printer identified itself.
    virtual int createIdentifyKeys() = 0;
    // The code-page word of a language the language table knows; false when unknown.
    virtual bool languageCodePage(uint32_t language, uint16_t* codePage) = 0;
};

}  // namespace printerlink
