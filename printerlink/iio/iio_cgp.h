// The card's requests to the printer and the registration they drive: channels first, then
// the configuration page, then the menu with its fallback of menu types.
// Who includes it: printerlink/iio/ and the rooms above it (ctm/, pml/, prui/, bp/,
// printerlink_init.cpp), and the link's tests; other folders reach the link through
// printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <optional>

namespace printerlink {

enum CgpCode : uint8_t {
    kCgpConfigPageRegistration = 0,
    kCgpMenuRegistration = 1,
    kCgpChannelsReady = 2,     // from the printer: the card may register its channels
    kCgpRestartReq = 3,
    kCgpRetrieveCshReq = 4,
    kCgpCarrierReturn = 5,
};

constexpr uint8_t kCgpRegistrationBase = 0x52;   // byte 24 = base - registrations left
constexpr uint8_t kCgpMenuParameter = 0x50;
constexpr int kConfigPageRegistrations = 2;
constexpr int kMenuRegistrations = 4;
constexpr uint8_t kFirstMenuType = 5;

struct CgpRequest {
    uint8_t code = 0;
    uint8_t modifier = 0;
    uint8_t byte24 = 0;
    uint32_t word28 = 0;
};

class CgpRegistration {
public:
    enum State { kStart = 0, kConfigPage = 1, kMenu = 2, kDone = 3 };

    explicit CgpRegistration(int configPageRegistrations = kConfigPageRegistrations)
        : cfg_left_(configPageRegistrations) {}
    // A printer of interface version 0 gets one attempt with menu type 1.
    void legacyMenu() {
        menu_type_ = 1;
        menu_left_ = 1;
    }

    struct Step {
        bool keep = false;               // the packet stays with the card as a carrier
        bool register_channels = false;
        std::optional<CgpRequest> send;  // sent in a carrier
        std::optional<uint8_t> accepted_menu_type;
    };
    Step onResponse(uint8_t code, uint8_t status);

    State state() const { return state_; }
    int configPageLeft() const { return cfg_left_; }
    int menuLeft() const { return menu_left_; }
    uint8_t menuType() const { return menu_type_; }

private:
    void advance(Step* step);

    State state_ = kStart;
    int cfg_left_;
    int menu_left_ = kMenuRegistrations;
    uint8_t menu_type_ = kFirstMenuType;
};

// The next menu type to offer after the printer refused one; 0 ends the attempts.
uint8_t cgpMenuFallback(uint8_t type);

}  // namespace printerlink
