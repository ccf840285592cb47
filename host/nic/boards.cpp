// The choice of board: which controller model the card's PCI bus carries.
#include "host/nic/nic_model.h"

namespace host::nic {

std::shared_ptr<NicModel> makeBoard(const std::string& name, const BoardOptions& options) {
    if (name == "rtl8139cp") return makeRtl8139cpModel(options);
    if (name == "zkmac") return makeZkmacModel(options);
    return nullptr;
}

}  // namespace host::nic
