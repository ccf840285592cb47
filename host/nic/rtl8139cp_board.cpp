// The RTL8139C+ board's factory (its model comes with the driver's work).
#include "host/nic/nic_model.h"

namespace host::nic {

std::shared_ptr<NicModel> makeRtl8139cpModel(const BoardOptions&) { return nullptr; }

}  // namespace host::nic
