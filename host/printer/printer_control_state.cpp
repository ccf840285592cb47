#include "host/printer/printer_control_state.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace printer {

namespace {
constexpr size_t kViolationsKept = 100;
}  // namespace

Control::Control(Profile profile, std::string state_dir)
    : state_dir_(std::move(state_dir)), profile_(std::make_shared<const Profile>(std::move(profile))) {}

std::shared_ptr<const Profile> Control::profile() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return profile_;
}

void Control::edit(const std::function<void(Profile&)>& change) {
    std::lock_guard<std::mutex> lk(mutex_);
    auto next = std::make_shared<Profile>(*profile_);
    change(*next);
    profile_ = std::move(next);
}

bool Control::applySetting(const std::string& line, Profile* before, Profile* after, std::string* error) {
    *before = *profile();
    *after = *before;
    if (!applyProfileLine(line, after, error)) return false;
    // The physical rings were laid out at start; their size changes with the next printer.
    after->ring_entries = before->ring_entries;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        profile_ = std::make_shared<const Profile>(*after);
    }
    if (!state_dir_.empty()) {
        mkdir(state_dir_.c_str(), 0700);
        std::ofstream out(state_dir_ + "/overrides", std::ios::app);
        out << line << "\n";
    }
    return true;
}

void Control::violation(const std::string& text) {
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& v : violations_)
        if (v == text) return;
    if (violations_.size() >= kViolationsKept) return;   // the first ones tell the story
    violations_.push_back(text);
    fprintf(stderr, "printer: %s\n", text.c_str());
}

std::vector<std::string> Control::violations() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return violations_;
}

}  // namespace printer
