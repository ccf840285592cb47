/*
 * Drives the card's registration with the printer, one answer at a time. onResponse takes in an
 * answer and changes the state, then advance chooses the next request and puts it in the same
 * Step. The state only moves forward, and a Step carries at most one request.
 */
#include "printerlink/iio/iio_cgp.h"

namespace printerlink {

uint8_t cgpMenuFallback(uint8_t type) {
    switch (type) {
    case 5: return 3;
    case 3: return 2;
    case 2: return 1;
    default: return 0;
    }
}

CgpRegistration::Step CgpRegistration::onResponse(uint8_t code, uint8_t status) {
    Step step;
    if (code > kCgpRetrieveCshReq) return step;   // dropped
    step.keep = true;
    switch (state_) {
    case kStart:
        // Only the printer's go-ahead starts the registrations: a carrier that came first
        // must not let the card skip registering its channels.
        if (code != kCgpChannelsReady) return step;
        step.register_channels = true;
        state_ = kConfigPage;
        break;
    case kConfigPage:
        if (code == kCgpConfigPageRegistration && status == 1) cfg_left_ = 0;
        break;
    case kMenu:
        if (code != kCgpMenuRegistration) break;
        if (status == 0) {
            menu_left_ = 0;
            step.accepted_menu_type = menu_type_;
        } else {
            // Starting from type 5, refusals lead to 3, 2, 1 and then 0, which uses up the four
            // default attempts.
            menu_type_ = cgpMenuFallback(menu_type_);
            if (menu_type_ == 0) menu_left_ = 0;
        }
        break;
    case kDone:
        return step;
    }
    advance(&step);
    return step;
}

void CgpRegistration::advance(Step* step) {
    if (state_ == kConfigPage) {
        if (cfg_left_ > 0) {
            CgpRequest r;
            r.code = kCgpConfigPageRegistration;
            // Computed before the count drops: with two registrations the first carries 0x50 and
            // word 2, the second 0x51 and word 1.
            r.byte24 = uint8_t(kCgpRegistrationBase - cfg_left_);
            r.word28 = uint32_t(cfg_left_);
            --cfg_left_;
            step->send = r;
            return;
        }
        // No return here, so the first menu request leaves in this same step.
        state_ = kMenu;
    }
    if (state_ == kMenu) {
        if (menu_left_ > 0) {
            CgpRequest r;
            r.code = kCgpMenuRegistration;
            r.modifier = (menu_type_ == 2 || menu_type_ == 3 || menu_type_ == 5) ? menu_type_ : 0;
            r.byte24 = kCgpMenuParameter;
            r.word28 = uint32_t(menu_left_);
            --menu_left_;
            step->send = r;
            return;
        }
        state_ = kDone;
    }
}

}  // namespace printerlink
