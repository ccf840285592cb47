// A standard MII PHY as it sits on the integrated MAC's management bus: the basic control
// and status registers, the identifier, auto-negotiation against a link partner, the
// gigabit registers of the parts that have them, the vendor registers the driver uses and
// the link that follows the wire's carrier. Not locked: its MAC model holds the lock.
#pragma once

#include <cstdint>

namespace host::nic {

// Which PHY the board carries; every pair the driver knows can be chosen.
struct PhyVariant {
    uint16_t id = 0x1018;     // register 2
    uint8_t part = 0x1E;      // register 3 bits 9-4
    uint8_t revision = 1;     // register 3 bits 3-0
    uint8_t address = 1;      // MII address 0-31
    bool gigabit = false;     // has the 1000BASE-T and extended status registers
};

// The variants of the board family, by identifier and part.
PhyVariant phyVariant(uint16_t id, uint8_t part);

class MiiPhy {
public:
    explicit MiiPhy(const PhyVariant& variant = {});

    // Management accesses. A write that changes the link reports it through linkChanged().
    uint16_t read(uint8_t reg);
    void write(uint8_t reg, uint16_t value);
    void setCarrier(bool up);

    // A link transition happened since the last call (and the PHY's mask lets it through to
    // the MAC's link interrupt).
    bool takeInterrupt();

    const PhyVariant& variant() const { return variant_; }
    bool link() const { return link_; }
    bool carrier() const { return carrier_; }
    bool loopback() const { return (bmcr_ & 0x4000) != 0; }
    bool fullDuplex() const { return full_; }
    int speedMbps() const { return speed_; }
    // Abilities the partner advertises (ANAR bits; 1000 full through partner1000Full).
    void setPartner(uint16_t abilities, bool full1000);

private:
    void reset();
    void resolve(bool renegotiated);
    void setLink(bool up);

    PhyVariant variant_;
    uint16_t bmcr_ = 0, anar_ = 0, gigCtl_ = 0, intSta_ = 0, intMask_ = 0, test_ = 0;
    bool carrier_ = false;
    bool link_ = false;
    bool latchedLink_ = false;   // BMSR link bit: cleared by a loss, set again by a read
    bool anDone_ = false;
    bool full_ = false;
    int speed_ = 10;
    bool rxPause_ = false, txPause_ = false;
    uint16_t partner_ = 0x05E1;   // 10/100 half and full, pause
    bool partner1000_ = true;
    uint16_t lpa_ = 0;            // ANLPAR as last negotiated
    bool pendingInt_ = false;
};

}  // namespace host::nic
