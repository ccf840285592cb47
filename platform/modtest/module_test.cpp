// The module-test registry, test runs and their bounded output queue.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/modtest/modtest.h"

namespace {

// Keeps a list of named self-tests, starts them from a command line and buffers what they log
// until someone reads it. A start looks the test up under the mutex, copies it, and then calls its
// function or writes its key with the mutex released. Log text is accepted only while bInModTest
// is set, and moduleTestRead takes it out oldest first. modtestInit has to come before the
// registrations, which are refused until it has set bAlive.
constexpr uint32_t kRunSettleTicks = 2;

// A non-zero key takes precedence over the function. An entry with neither can be registered, but
// starting it does nothing.
struct ModTestInfo {
    std::string name;
    ModTestFunc function;
    uint32_t key;
};

// Guards g_tests and g_output. It is not recursive, so the lookup and queue helpers leave locking
// to their callers.
std::mutex g_mutex;
std::vector<ModTestInfo> g_tests;
std::deque<std::string> g_output;
uint32_t g_runCount = 0;

// The result points into g_tests, and a later registration may move the elements, so it is valid
// only while the lock is held.
const ModTestInfo* moduleTestInfoLookUp(const std::string& name) {
    for (const ModTestInfo& t : g_tests)
        if (t.name == name) return &t;
    return nullptr;
}

void queue(std::string message) {
    // When the queue is full the new message is dropped and the older ones stay.
    if (g_output.size() < MODTEST_QUEUE_MAX) g_output.push_back(std::move(message));
}

}  // namespace

extern "C" {

volatile int bAlive = 0;
volatile int bInModTest = 0;
int (*pModTestKeyWrite)(uint32_t key, uint32_t value) = nullptr;

// "modtest <name>" runs the test and prints what it queued.
static int consoleModTest(const char* args) {
    moduleTestStart(args);
    char message[MODTEST_MESSAGE_BYTES];
    while (moduleTestRead(message, sizeof message) == 0) kkprintf("%s\n", message);
    return 0;
}

int modtestInit(void) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // A repeated init empties the output but keeps the registered tests.
        g_output.clear();
        __atomic_store_n(&bAlive, 1, __ATOMIC_RELEASE);
    }
    dbgConsoleAddCommand("modtestlist", "registered module tests", [](const char*) {
        modTest();
        return 0;
    });
    dbgConsoleAddCommand("modtest", "modtest <name>", consoleModTest);
    return 0;
}

int modtestActv(void) { return 0; }

int brantle_modtestinit(void) {
    modtestInit();
    return modtestActv();
}

int moduleTestRegister(const char* name, ModTestFunc function, uint32_t key) {
    if (!__atomic_load_n(&bAlive, __ATOMIC_ACQUIRE) || !name) return MODTEST_REFUSED;
    // The caller's text is left alone: only the registry's copy is cut.
    std::string cut(name, strnlen(name, MODTEST_NAME_MAX));
    std::lock_guard<std::mutex> lock(g_mutex);
    // Compares the cut name, so two names that share their first 17 characters count as the same.
    // Lookup and insertion share one lock, so two callers cannot both add a name.
    if (moduleTestInfoLookUp(cut)) return MODTEST_REFUSED;
    g_tests.push_back({cut, function, key});
    return 0;
}

void moduleTestStart(const char* commandLine) {
    if (!commandLine) return;
    std::string args;
    ModTestInfo test;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Names may hold blanks ("Brantle Pellbox"): the longest name that the line starts
        // with as whole words wins over the first word.
        const char* line = commandLine + strspn(commandLine, " \t");
        const ModTestInfo* t = nullptr;
        for (const ModTestInfo& candidate : g_tests) {
            size_t n = candidate.name.size();
            // strchr also finds the terminating zero, so a name that ends the line matches. With
            // "Brantle" and "Brantle Pellbox" registered, the line "Brantle Pellbox fast" matches
            // both; 15 characters beat 7, and args becomes "fast".
            if (candidate.name.compare(0, n, line, std::min(n, strlen(line))) == 0 &&
                strlen(line) >= n && strchr(" \t\r\n", line[n]) &&
                (!t || n > t->name.size()))
                t = &candidate;
        }
        if (!t) return;
        args.assign(line + t->name.size() + strspn(line + t->name.size(), " \t"));
        while (!args.empty() && strchr(" \t\r\n", args.back())) args.pop_back();
        if (!t->key && !t->function) return;
        // The copy outlives the lock. The test may log or register, and both take the mutex.
        test = *t;
    }
    bInModTest = 1;
    // Each start writes a new value, so the key's owner sees a change every time.
    if (test.key) {
        ++g_runCount;
        if (pModTestKeyWrite) pModTestKeyWrite(test.key, g_runCount);
    }
    else test.function(args.c_str());
    // Logging stops once the flag falls, so these ticks leave time for messages from work that a
    // key write set off.
    ezjTaskDelay(kRunSettleTicks);
    bInModTest = 0;
}

void moduleTestLog(const char* name, const char* format, ...) {
    if (!bInModTest || !format) return;
    char message[MODTEST_MESSAGE_BYTES];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty queue marks the start of a report. If a reader drains it in the middle of a run,
    // the next message brings a new header.
    if (g_output.empty()) {
        char header[MODTEST_MESSAGE_BYTES];
        snprintf(header, sizeof header, "ModuleTest for %s\n<BR><HR>\n<PRE>\n", name ? name : "");
        queue(header);
    }
    queue(message);
}

int moduleTestRead(char* buffer, size_t size) {
    // Queued texts were built in buffers of this size, so a caller's buffer that passes the check
    // holds any of them whole.
    if (!buffer || size < MODTEST_MESSAGE_BYTES) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_output.empty()) return -1;
    std::string m = std::move(g_output.front());
    g_output.pop_front();
    if (!m.empty() && m.back() == '\n') m.pop_back();
    snprintf(buffer, size, "%s", m.c_str());
    return 0;
}

int moduleTestInfo(ModTestVisit visit, void* context) {
    if (!visit) return 0;
    // Visitors work on a copy without the lock, so they may call back into the registry.
    std::vector<ModTestInfo> copy;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        copy = g_tests;
    }
    int n = 0;
    for (const ModTestInfo& t : copy) {
        // Counted before the visit, so a visitor that stops at the second test gives 2.
        ++n;
        if (visit(t.name.c_str(), t.key, t.function != nullptr, context)) break;
    }
    return n;
}

void modTest(void) {
    kkprintf("Registered module tests:\n");
    moduleTestInfo(
        [](const char* name, uint32_t key, int, void*) {
            if (key) kkprintf("   %-17s key 0x%08x\n", name, key);
            else kkprintf("   %s\n", name);
            return 0;
        },
        nullptr);
}

}  // extern "C"
