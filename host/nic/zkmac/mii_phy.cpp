// The MII PHY: register file, auto-negotiation and link.
#include "host/nic/zkmac/mii_phy.h"

#include "host/seam/zkmac_hw.h"

namespace host::nic {

using namespace zkhw;

// Models a PHY's registers and derives one link state from them. Mode changes in BMCR, a new
// partner and a carrier change all go through resolve(), which settles speed, duplex and pause and
// hands the outcome to setLink(); that records transitions for the interrupt registers and the
// BMSR latch. Reads report this state, and reading BMSR or the interrupt status also changes it.
PhyVariant phyVariant(uint16_t id, uint8_t part) {
    PhyVariant v;
    v.id = id;
    v.part = part;
    // The 0x50EF family's part 10 is the board's gigabit-capable PHY.
    v.gigabit = id == 0x50EF && part == 10;
    return v;
}

MiiPhy::MiiPhy(const PhyVariant& variant) : variant_(variant) { reset(); }

void MiiPhy::reset() {
    bmcr_ = kBmcrAutoNeg | kBmcrFullDuplex | kBmcr100;
    anar_ = kAn10Half | kAn10Full | kAn100Half | kAn100Full | kAnSelector;
    gigCtl_ = variant_.gigabit ? kGigCtlAdv1000Full : 0;
    intSta_ = 0;
    intMask_ = 0;
    test_ = 0;
    // Runs after the registers are set: a link drop during the reset is then still recorded in
    // intSta_, while the zero mask keeps it from raising an interrupt. Carrier and partner
    // settings survive a reset.
    resolve(true);
}

void MiiPhy::setPartner(uint16_t abilities, bool full1000) {
    partner_ = abilities;
    partner1000_ = full1000;
    resolve(true);
}

void MiiPhy::setCarrier(bool up) {
    if (carrier_ == up) return;
    carrier_ = up;
    resolve(true);
}

// Settles speed, duplex, pause and link from BMCR, the advertisements and the carrier.
// A renegotiation takes the link down for a moment even when it comes back at once.
void MiiPhy::resolve(bool renegotiated) {
    const bool powered = (bmcr_ & kBmcrPowerDown) == 0;
    const bool was = link_;
    if (renegotiated && was) setLink(false);
    // Old results go first, so a failed negotiation leaves no stale pause or partner word; speed_
    // and full_ keep their last values.
    anDone_ = false;
    rxPause_ = txPause_ = false;
    lpa_ = 0;
    if (bmcr_ & kBmcrAutoNeg) {
        if (carrier_ && powered) {
            anDone_ = true;
            lpa_ = partner_ | 0x4000;   // acknowledge
            const uint16_t common = anar_ & partner_;
            const bool gig = variant_.gigabit && (gigCtl_ & kGigCtlAdv1000Full) && partner1000_;
            // Best common mode first: with the reset advertisement against partner 0x05E1, a part
            // without gigabit settles at 100 full.
            if (gig) { speed_ = 1000; full_ = true; }
            else if (common & kAn100Full) { speed_ = 100; full_ = true; }
            else if (common & kAn100Half) { speed_ = 100; full_ = false; }
            else if (common & kAn10Full) { speed_ = 10; full_ = true; }
            else if (common & kAn10Half) { speed_ = 10; full_ = false; }
            else anDone_ = false;   // nothing in common: no link
            if (anDone_ && full_ && (anar_ & partner_ & kAnPause)) rxPause_ = txPause_ = true;
        }
    } else {
        speed_ = (bmcr_ & kBmcr1000) && variant_.gigabit ? 1000 : (bmcr_ & kBmcr100) ? 100 : 10;
        full_ = (bmcr_ & kBmcrFullDuplex) != 0;
    }
    // A forced mode needs just carrier and power; auto-negotiation must also have found a common
    // mode.
    const bool up = carrier_ && powered && ((bmcr_ & kBmcrAutoNeg) == 0 || anDone_);
    setLink(up);
}

void MiiPhy::setLink(bool up) {
    if (up == link_) return;
    link_ = up;
    if (!up) latchedLink_ = false;
    intSta_ |= kPhyIntLink;
    // The status bit is recorded even when masked; unmasking later does not raise an interrupt for
    // an old transition.
    if (intMask_ & kPhyIntLink) pendingInt_ = true;
}

bool MiiPhy::takeInterrupt() {
    const bool was = pendingInt_;
    pendingInt_ = false;
    return was;
}

uint16_t MiiPhy::read(uint8_t reg) {
    switch (reg) {
    case kMiiBmcr: return bmcr_;
    case kMiiBmsr: {
        uint16_t v = kBmsrAbilities | kBmsrAnAble | kBmsrExtCap;
        if (variant_.gigabit) v |= kBmsrExtStatus;
        if (anDone_) v |= kBmsrAnComplete;
        // A BMSR read is the one place that sets the latch, so after the link comes up the first
        // read still lacks kBmsrLink and the second has it.
        if (latchedLink_) v |= kBmsrLink;
        latchedLink_ = link_;   // latched low: a read shows a loss once, then the present
        return v;
    }
    case kMiiId: return variant_.id;
    case kMiiPart: return uint16_t((variant_.part & 0x3F) << 4 | (variant_.revision & 0xF));
    case kMiiAnar: return anar_;
    case kMiiAnlpar: return lpa_;
    case kMiiGigCtl: return variant_.gigabit ? gigCtl_ : 0;
    case kMiiGigSta:
        return variant_.gigabit && anDone_ && partner1000_ ? kGigStaPartner1000Full : 0;
    case kMiiExtSta: return variant_.gigabit ? kExtSta1000Full : 0;
    case kMiiAuxCtl: return link_ ? kAuxCtlLink : 0;
    case kMiiIntSta: {
        const uint16_t v = intSta_;
        intSta_ = 0;
        return v;
    }
    case kMiiIntMask: return intMask_;
    case kMiiAuxSta: {
        // Hides the speed and duplex kept from an earlier link.
        if (!link_) return 0;
        uint16_t v = kAuxStaLink;
        if (anDone_) v |= kAuxStaAnDone;
        v |= speed_ == 1000 ? kAuxStaSpeed1000 : speed_ == 100 ? kAuxStaSpeed100 : kAuxStaSpeed10;
        if (full_) v |= kAuxStaFull;
        if (rxPause_) v |= kAuxStaRxPause;
        if (txPause_) v |= kAuxStaTxPause;
        return v;
    }
    case kMiiTest: return test_;
    default: return 0;
    }
}

void MiiPhy::write(uint8_t reg, uint16_t value) {
    switch (reg) {
    case kMiiBmcr:
    {
        if (value & kBmcrReset) {
            reset();   // completes at once: BMCR reads without the reset bit afterwards
            return;
        }
        constexpr uint16_t kMode = kBmcrAutoNeg | kBmcr100 | kBmcrFullDuplex | kBmcr1000 |
                                   kBmcrPowerDown;
        // A rewrite that leaves these bits alone, such as setting loopback on the same mode, does
        // not drop the link.
        const bool renegotiate = (value & kBmcrRestartAn) || ((bmcr_ ^ value) & kMode);
        // The restart bit is never stored, so it reads back as clear.
        bmcr_ = value & uint16_t(~kBmcrRestartAn);
        if (renegotiate) resolve(true);
        return;
    }
    // Takes effect at the next resolve(), so a driver writes it before restarting negotiation
    // through BMCR.
    case kMiiAnar: anar_ = value; return;
    case kMiiGigCtl:
        if (variant_.gigabit) gigCtl_ = value;
        return;
    case kMiiIntMask: intMask_ = value; return;
    case kMiiTest: test_ = value; return;
    default: return;   // read-only or absent
    }
}

}  // namespace host::nic
