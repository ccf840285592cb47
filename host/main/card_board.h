// The board the card sits on: its PCI bus, the Ethernet controller model on it and the wire
// the model's frames travel on.
#pragma once

#include <memory>
#include <string>

#include "host/nic/nic_model.h"
#include "host/pci/pci_bus.h"

namespace host {

class CardBoard {
public:
    CardBoard() = default;
    ~CardBoard();
    CardBoard(const CardBoard&) = delete;
    CardBoard& operator=(const CardBoard&) = delete;

    // Puts the named board's controller on the bus and joins it to the wire interface;
    // without that interface the controller runs with no carrier. false with a reason when
    // the board is unknown or its model is not built.
    // phy chooses the integrated MAC's PHY as "ID/PART[@ADDRESS]" (0x1018/0x1E@5); empty:
    // the model's default.
    bool setUp(const std::string& board, const std::string& wire, const std::string& phy,
               std::string* error);
    // The control socket's "nic ..." commands (the words after "nic").
    std::string control(const std::string& words);
    const std::string& board() const { return board_; }

private:
    std::string board_;
    pci::Bus bus_;
    std::shared_ptr<nic::NicModel> model_;
    std::unique_ptr<nic::Wire> wire_;
    std::string wireNote_;
};

}  // namespace host
