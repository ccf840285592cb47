// The print jobs of each printer language. Private to cfgpage/ and its tests.
#pragma once

#include <memory>

#include "cfgpage/print_job.h"

namespace cfgpage {

std::unique_ptr<CfgPrintJob> makePclJob();
std::unique_ptr<CfgPrintJob> makeAsciiJob();
std::unique_ptr<CfgPrintJob> makePostScriptJob();
std::unique_ptr<CfgPrintJob> makeGl2Job();

}  // namespace cfgpage
