// The state directory belongs to the card alone: its folders are 0700 and its files 0600.
#pragma once

#include <string>

namespace host {

// Takes away every right of group and others in the state directory (the directory itself and
// everything below it; symbolic links are left alone). Returns a line for the log when
// something had to be tightened, else "".
std::string tightenStateDir(const std::string& dir);

}  // namespace host
