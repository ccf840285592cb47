// The integrated-MAC board's factory (its model comes with the driver's work).
#include "host/nic/nic_model.h"

namespace host::nic {

std::shared_ptr<NicModel> makeZkmacModel(const BoardOptions&) { return nullptr; }

}  // namespace host::nic
