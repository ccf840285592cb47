// Entry-call accounting, time and the kernel's options.
#include <time.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "host/kernel/kernel_private.h"

namespace host::detail {

std::atomic<bool> g_started{false};
std::atomic<uint64_t> g_early_calls{0};
thread_local int t_entry_depth = 0;

namespace {
constexpr uint32_t kTickRate = 100;
std::atomic<uint32_t> g_time_scale{1};
const uint64_t g_boot_nanos = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}();
}  // namespace

uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t ticksToNanos(uint32_t ticks) { return uint64_t(ticks) * (1000000000ull / kTickRate); }

void setTimeScale(uint32_t scale) { g_time_scale.store(scale ? scale : 1); }

}  // namespace host::detail

namespace host {

EntryCall::EntryCall() { ++detail::t_entry_depth; }
EntryCall::~EntryCall() { --detail::t_entry_depth; }

void markStarted() { detail::g_started.store(true); }

namespace {
std::mutex g_settings_mutex;
// Values stay at one address once set: the module may keep the pointers it was given.
std::map<std::string, std::string> g_settings;
}  // namespace

void setSetting(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lk(g_settings_mutex);
    auto it = g_settings.find(name);
    if (it == g_settings.end()) g_settings.emplace(name, value);
}

std::string setting(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_settings_mutex);
    auto it = g_settings.find(name);
    return it == g_settings.end() ? std::string() : it->second;
}

bool loadSettings(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        std::string name = trim(line.substr(0, eq));
        if (!name.empty()) setSetting(name, trim(line.substr(eq + 1)));
    }
    return true;
}
uint64_t callsBeforeStart() { return detail::g_early_calls.load(); }

}  // namespace host

extern "C" {

uint32_t host_ticks(void) {
    HOST_CALL();
    using namespace host::detail;
    return uint32_t((monotonicNanos() - g_boot_nanos) / (1000000000ull / kTickRate));
}

uint32_t host_tick_rate(void) {
    HOST_CALL();
    return host::detail::kTickRate;
}

const char* host_setting(const char* name) {
    HOST_CALL();
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lk(host::g_settings_mutex);
    auto it = host::g_settings.find(name);
    return it == host::g_settings.end() ? nullptr : it->second.c_str();
}

uint32_t host_time_scale(void) {
    HOST_CALL();
    return host::detail::g_time_scale.load();
}

}  // extern "C"
