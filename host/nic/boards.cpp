// The choice of board: which controller model the card's PCI bus carries.
#include "host/nic/nic_model.h"

namespace host::nic {

std::shared_ptr<NicModel> makeBoard(const std::string& name, const BoardOptions& options) {
    // A board whose model is not in this build yields none (both are, once merged).
#ifdef ZJ_BOARD_RTL8139
    if (name == "rtl8139cp") return makeRtl8139cpModel(options);
#endif
#ifdef ZJ_BOARD_ZKMAC
    if (name == "zkmac") return makeZkmacModel(options);
#endif
    (void)name;
    (void)options;
    return nullptr;
}

}  // namespace host::nic
