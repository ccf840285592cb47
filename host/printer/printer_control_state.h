// The control side's state of the simulated printer: the profile it plays, with the status and
// the settings the control socket changes (remembered in printer/overrides), and the faults
// the printer flags against the card (violations; a test that sees one fails).
// Included by the printer's parts (host/printer) only; the host and tests use printer_sim.h.
//
// Lock order: the lock here is the last of the printer's; every other part may call in with
// its own lock held. It is held only to copy or change the state, and nothing is called with
// it held but the change given to edit.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/printer/printer_profile.h"

namespace printer {

class Control {
public:
    Control(Profile profile, std::string state_dir);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // The profile as it is now; the copy stays the same however it changes after.
    std::shared_ptr<const Profile> profile() const;
    void edit(const std::function<void(Profile&)>& change);
    // Applies NAME = VALUE and remembers it in printer/overrides so that it survives a card
    // reset; before and after are the profile around the change.
    bool applySetting(const std::string& line, Profile* before, Profile* after, std::string* error);
    const std::string& stateDir() const { return state_dir_; }

    // A rule the card broke: told on standard error and kept (each once, the first 100).
    void violation(const std::string& text);
    std::vector<std::string> violations() const;

private:
    const std::string state_dir_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Profile> profile_;
    std::vector<std::string> violations_;
};

}  // namespace printer
