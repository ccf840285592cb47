// The print jobs of each printer language. Private to cfgpage/ and its tests.
#pragma once

#include <memory>

#include "cfgpage/print_job.h"

namespace cfgpage {

std::unique_ptr<CfgPrintJob> makePclJob();
// The page once in each of five languages (withText), or its bitmap alone (which this card
// has none of: an empty page).
std::unique_ptr<CfgPrintJob> makeMultiLanguagePclJob(bool withText);
std::unique_ptr<CfgPrintJob> makeAsciiJob();
std::unique_ptr<CfgPrintJob> makePostScriptJob();
std::unique_ptr<CfgPrintJob> makeGl2Job();

}  // namespace cfgpage
