// The start-up status table: per group a few entries, each with three values and a text,
// reused oldest first. All of it changes with task switching locked.
#include <algorithm>
#include <cstring>
#include <string>

#include "services/buildinfo/buildinfo.h"
#include "platform/ezj/ezj.h"

namespace {

// Keeps start-up states in a fixed table, looked up by group and id. ws_set_status updates the
// matching entry or takes over another one, chosen by oldest; ws_get_status reports the largest of
// an entry's values with its text. The public calls check their arguments first and then hold the
// task lock while they touch the table. The helpers take no lock and rely on their callers for
// that.
constexpr int kFreeChoiceLow = 0;
constexpr int kFreeChoiceHigh = 5;   // entries whose largest value is 0 or at least 5 go first

// A default-built entry is a free one: id 0, tick 0 and a largest value of 0. That makes it idle
// and, as a rule, the oldest, so free entries are taken before finished ones.
struct ws_status {
    uint32_t tick = 0;
    uint32_t id = 0;
    std::string text;
    int value[WS_SLOTS] = {};

    int largest() const { return std::max(value[0], std::max(value[1], value[2])); }
};

ws_status ws_status_list[WS_GROUPS][WS_ENTRIES];

// Locks for the length of a scope, so that early returns unlock too. The same state word goes to
// both calls.
struct TaskLockGuard {
    uint32_t state = 0;
    TaskLockGuard() { ezjTaskLock(&state); }
    ~TaskLockGuard() { ezjTaskUnlock(&state); }
};

// Id 0 would match a free entry, so callers rule it out first. The group must already be checked,
// as it indexes the table directly.
ws_status* find(uint32_t id, int group) {
    for (ws_status& e : ws_status_list[group])
        if (e.id == id) return &e;
    return nullptr;
}

// Gives null only when onlyIdle is set and no entry is idle. On equal ticks the earlier entry
// wins.
ws_status* oldest(int group, bool onlyIdle) {
    ws_status* best = nullptr;
    for (ws_status& e : ws_status_list[group]) {
        int top = e.largest();
        // Values 1, 0, 3 have a largest of 3 and are passed over; 2, 0, 5 have a largest of 5 and
        // qualify.
        if (onlyIdle && top != kFreeChoiceLow && top < kFreeChoiceHigh) continue;
        if (!best || e.tick < best->tick) best = &e;
    }
    return best;
}

bool validGroup(int group) { return group >= 0 && group < WS_GROUPS; }

}  // namespace

extern "C" {

void ws_status_init(void) {
    TaskLockGuard lock;
    for (auto& group : ws_status_list)
        for (ws_status& e : group) e = ws_status();
}

void ws_set_status(uint32_t id, int group, int slot, int value, const char* text) {
    if (id == 0 || !validGroup(group) || slot < 0 || slot >= WS_SLOTS) return;
    TaskLockGuard lock;
    ws_status* e = find(id, group);
    if (!e) {
        // WS_NOT_FOUND creates no entry, but it is stored if the id already has one.
        if (value == WS_NOT_FOUND) return;
        e = oldest(group, true);
        // Without an idle entry the oldest busy one is given up; this second search always finds
        // one.
        if (!e) e = oldest(group, false);
        *e = ws_status();
        e->id = id;
    }
    // Each update renews the tick, so the entry drops back in the order of reuse.
    e->tick = tickGet();
    e->value[slot] = value;
    if (text && *text) e->text = text;
}

int ws_get_status(uint32_t id, int group, char* buffer, size_t size) {
    // Done before the checks, so that the early returns leave an empty string as well.
    if (buffer && size) buffer[0] = 0;
    if (!validGroup(group)) return WS_NOT_FOUND;
    TaskLockGuard lock;
    // Free entries carry id 0, so a search for it would report one of them as found.
    const ws_status* e = id ? find(id, group) : nullptr;
    if (!e) return WS_NOT_FOUND;
    if (buffer && size) {
        size_t n = std::min(e->text.size(), size - 1);
        memcpy(buffer, e->text.data(), n);
        buffer[n] = 0;
    }
    return e->largest();
}

void ws_clear_status(uint32_t id, int group) {
    if (id == 0 || !validGroup(group)) return;
    TaskLockGuard lock;
    // The reset also clears the tick, which puts the entry among the first to be reused.
    if (ws_status* e = find(id, group)) *e = ws_status();
}

}  // extern "C"
