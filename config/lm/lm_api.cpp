// The C entries of the logging manager, its start-up and its key.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/dm/dm.h"
#include "config/lm/lm_private.h"
#include "platform/debugconsole/debug_console.h"
#include "platform/ezj/ezj.h"
#include "platform/modtest/modtest.h"
#include "platform/os/os.h"

namespace lm {

namespace {

// Puts the C logging entries in front of one shared manager object. A call that logs first drops
// types that are not kept, then saves errno, formats into a bounded buffer and passes the record
// to the manager; a fatal record also wakes the "tSirfu" task and suspends the caller. lmInit
// builds and publishes the manager, and until then the entries that need it do nothing or return 0
// or -1. lmInit2 ties the error behavior to its data manager key. The rest reads the kept history,
// lists or tests modules, or does nothing.
constexpr uint32_t kDefaultBehavior = 3;
constexpr uint32_t kFirstBehavior = 1, kLastBehavior = 6;
constexpr uint32_t kLocationModuleShift = 8;

// Null until lmInit stores a fully registered manager with release order; manager() loads it with
// acquire, so a task that sees the pointer also sees the registrations made before it.
std::atomic<LoggingManager*> g_manager{nullptr};
uint32_t g_behavior = kDefaultBehavior;

// The data manager passes an untyped pointer, so the value is copied out rather than read through
// a cast. 1 to 6 pass; 0 and 7 give -1.
int validateBehavior(uint32_t, const void* value) {
    uint32_t v = 0;
    memcpy(&v, value, sizeof v);
    return v >= kFirstBehavior && v <= kLastBehavior ? 0 : -1;
}

bool keptType(int type) { return type == LM_ERROR || type == LM_FATAL || type == LM_MODTEST; }

// callerErrno is the errno the caller had before its text was formatted. For an ordinary record it
// is put back on return, so logging does not disturb the caller's error handling. A fatal record
// ends in the suspension of the calling task instead.
void log(int type, uint32_t logCode, const char* fileName, int line, int module,
         uint32_t subCode, uint32_t cause, const char* text, int callerErrno,
         bool exception = false) {
    LoggingManager* m = manager();
    if (!m) return;
    // Formatting may have changed errno, and lmLog has no parameter for it, so the caller's value
    // must be in place before the call.
    errno = callerErrno;
    m->lmLog(type, logCode, fileName, line, module, subCode, cause, text);
    if (type != LM_FATAL) {
        errno = callerErrno;
        return;
    }
    FatalMessage message;
    message.tid = taskIdSelf();
    // The module sits above the low byte of the cause: module 5 with cause 0x1234 gives 0x534.
    // Higher bits of the cause are dropped here.
    message.location = uint32_t(module) << kLocationModuleShift | (cause & 0xFF);
    message.logCode = logCode;
    message.exception = exception ? 1 : 0;
    // tSirfu may stop this task as soon as the message is sent.
    errno = LM_ERR_FATAL;
    sendFatal(message);
    errno = LM_ERR_FATAL;
    // Task 0 means the calling task. This also stops a task whose message was not posted because
    // another was already waiting in the mailbox.
    taskSuspend(0);
}

// A processor exception in a task, inside its signal handler: the task may have faulted in
// the allocator or with a lock held, so nothing here formats, allocates or locks. "tSirfu"
// logs the fault as the task's fatal error; the host parks the task for good (the fault
// would only come back).
void lmExceptionHandler(int hostTid, int exception, void*) { noteException(hostTid, exception); }

// "lm fatal" and "lm fault": a task of their own logs a fatal error or faults on a bad
// pointer, so that the whole fatal path can be seen on a running card.
int faultingTask(intptr_t fault, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                 intptr_t, intptr_t, intptr_t) {
    // The pointer itself is volatile, so the compiler cannot assume that it is null and drop the
    // store that has to fault.
    static volatile int* volatile nowhere = nullptr;
    if (fault) *nowhere = 1;
    lmcLog(LM_FATAL, lmLogCode(LM_MODULE_LOGGING, 0, __LINE__), __FILE__, __LINE__,
           LM_MODULE_LOGGING, 0, 0, "fatal error asked on the debug console");
    return 0;
}

// "page" builds and prints the dump in the console's own task and harms nothing else. The other
// two verbs only start a task and return at once; a missing or unknown verb prints the usage and
// gives -1.
int lmConsole(const char* args) {
    char verb[16] = {};
    // The width of 15 leaves room for the terminator in the 16 bytes of verb.
    if (args && sscanf(args, "%15s", verb) == 1 && strcmp(verb, "page") == 0) {
        std::string page(LM_DUMP_BYTES, '\0');
        if (lmGenerateFullDiagPageData(page.data(), page.size()) < 0) return -1;
        kkprintf("%s", page.c_str());
        return 0;
    }
    if (!args || sscanf(args, "%15s", verb) != 1 ||
        (strcmp(verb, "fatal") != 0 && strcmp(verb, "fault") != 0)) {
        kkprintf("usage: lm fatal | fault | page\n");
        return -1;
    }
    const intptr_t fault = strcmp(verb, "fault") == 0;
    // The fatal path suspends the task that failed, so the error must not happen in the task that
    // runs this command.
    int tid = taskSpawn(fault ? "tLmFault" : "tLmFatal", 100, 0, 8192, faultingTask, fault, 0, 0,
                        0, 0, 0, 0, 0, 0, 0);
    kkprintf("lm: %s in task 0x%x\n", verb, unsigned(tid));
    return tid == ERROR ? -1 : 0;
}

void lmArchExcHookAdd(EzjExceptionHook hook) {
    if (ezjExceptionHookAdd(hook) != 0) kkprintf("lm: no exception hook\n");
}

}  // namespace

LoggingManager* manager() { return g_manager.load(std::memory_order_acquire); }

// Falls back to 3 both when the key cannot be read and when the stored value is outside 1 to 6, so
// callers always get a usable behavior: a stored 9 reads as 3.
uint32_t errorBehavior() {
    uint32_t v = 0;
    if (dmGetUint32(uint32_t(cKeyLmErrorBehavior), &v, 0) < 0) return kDefaultBehavior;
    return v >= kFirstBehavior && v <= kLastBehavior ? v : kDefaultBehavior;
}

void lmArchLedString(const char* text) { kkprintf("LED: %s\n", text); }

}  // namespace lm

using namespace lm;

extern "C" {

void lmcLog(int type, uint32_t logCode, const char* fileName, int line, int module,
            uint32_t subCode, uint32_t cause, const char* format, ...) {
    // With no log device in this build, entry, exit and info records have nowhere to go.
    if (!keptType(type)) return;
    // Taken before any formatting, which may overwrite errno.
    int saved = errno;
    // Starts empty, so a null format still logs a record, with no text.
    char text[LM_TEXT_MAX + 1] = "";
    if (format) {
        va_list ap;
        va_start(ap, format);
        boundedFormat(text, sizeof text, format, ap);
        va_end(ap);
    }
    log(type, logCode, fileName, line, module, subCode, cause, text, saved);
}

// Logs an array of words in place of a format, one line per word, showing it as a number and as an
// address. Null words or a count of 0 logs an empty text; words that no longer fit are left out.
void lmcLogWords(int type, uint32_t logCode, const char* fileName, int line, int module,
                 uint32_t subCode, uint32_t cause, const intptr_t* words, int count) {
    if (!keptType(type)) return;
    int saved = errno;
    char text[LM_TEXT_MAX + 1] = "";
    size_t used = 0;
    for (int i = 0; words && i < count && used < sizeof text - 1; ++i) {
        int n = snprintf(text + used, sizeof text - used, "arg: %d, addr: 0x%8p\n",
                         int(words[i]), reinterpret_cast<void*>(words[i]));
        if (n < 0) break;
        // snprintf returns the length it wanted, not what it stored. With 10 bytes left and a line
        // of 30, used is held at the last byte of text, and the loop ends with that line cut
        // short.
        used = std::min(used + size_t(n), sizeof text - 1);
    }
    log(type, logCode, fileName, line, module, subCode, cause, text, saved);
}

// Once a manager is published, a further call returns 0 and changes nothing.
int lmInit(void) {
    if (manager()) return 0;
    auto* m = new LoggingManager();
    if (!m->alive()) return -1;
    m->lmRegister(LM_MODULE_LOGGING, "Logging Mgr", lmcShowErrors, 0);
    m->lmRegister(LM_MODULE_MODTEST, "Module Test Asset", modTest, 0);
    dbgConsoleAddCommand("m", "memory information", [](const char*) {
        char text[4096];
        memory_info(text, sizeof text);
        kkprintf("%s\n", text);
        return 0;
    });
    dbgConsoleAddCommand("lm", "lm fatal | fault | page: a fatal error, a processor exception, the full diagnostic dump",
                         lmConsole);
    // Must come before the device and "tSirfu" start, since both reach the manager through
    // manager().
    g_manager.store(m, std::memory_order_release);
    // The task is started only if the device was created; a failure of either gives -1.
    int rc = createDevice() == 0 && startSirfu() == 0 ? 0 : -1;
    // Added after "tSirfu" has been started, so that a noted exception has a task to take it. A
    // failed hook is reported on the console but does not change rc.
    lmArchExcHookAdd(lmExceptionHandler);
    return rc;
}

int lmInit2(void) {
    // A key that exists already counts as success; another error ends the start-up step with -1.
    if (dmCreateUint32(uint32_t(cKeyLmErrorBehavior), dmGetDefault, dmSetDefault,
                       validateBehavior, g_behavior, &g_behavior, 1) != 0 &&
        errno != S_dm_KEY_EXISTS)
        return -1;
    // A stored 0 is taken once and replaced by the default.
    if (g_behavior == 0) dmSetUint32(uint32_t(cKeyLmErrorBehavior), 3, 0);
    return 0;
}

int lmcRegister(int module, const char* name, LmModTestFn test, uint32_t flags) {
    LoggingManager* m = manager();
    return m ? m->lmRegister(module, name, test, flags) : -1;
}

// name may be null when the caller only asks whether the module exists. A long name is cut to fit
// and still terminated.
int lmcGetModInfo(int module, char* name, size_t nameSize) {
    ModuleInfo info;
    LoggingManager* m = manager();
    if (!m || !m->moduleInfo(module, &info)) return -1;
    if (name && nameSize) snprintf(name, nameSize, "%s", info.name.c_str());
    return 0;
}

int lmErrorHistoryCount(void) { return manager() ? int(manager()->errors().size()) : 0; }
int lmFatalHistoryCount(void) { return manager() ? int(manager()->fatals().size()) : 0; }

// n counts from 0, and its sign is tested before the cast, which would turn -1 into a huge index.
// The result is the full length of the text, so a value of size or more means that out holds a
// shortened copy. The callers have already checked that a manager exists.
static int historyText(const std::vector<LogInfo>& list, int n, char* out, size_t size) {
    if (n < 0 || size_t(n) >= list.size() || !out || !size) return -1;
    std::string form = list[size_t(n)].toString(manager()->moduleName(list[size_t(n)].module));
    return snprintf(out, size, "%s", form.c_str());
}

int lmErrorHistoryText(int n, char* out, size_t size) {
    return manager() ? historyText(manager()->errors(), n, out, size) : -1;
}

int lmFatalHistoryText(int n, char* out, size_t size) {
    return manager() ? historyText(manager()->fatals(), n, out, size) : -1;
}

void lmcShowErrors(void) {
    LoggingManager* m = manager();
    if (!m) return;
    for (const LogInfo& r : m->errors()) kkprintf("%s", r.toString(m->moduleName(r.module)).c_str());
    for (const LogInfo& r : m->fatals()) kkprintf("%s", r.toString(m->moduleName(r.module)).c_str());
}

void lmcShowStatus(void) {
    LoggingManager* m = manager();
    if (!m) return;
    kkprintf("Logging manager: %d errors, %d fatal errors kept, error behavior %u%s\n",
             int(m->errors().size()), int(m->fatals().size()), errorBehavior(),
             m->panicking() ? ", handling a fatal error" : "");
}

// 0 says that the test was run, not that it passed: its outcome is not looked at. An unknown
// module or one without a test gives -1.
int lmcModuleTest(int module) {
    ModuleInfo info;
    LoggingManager* m = manager();
    if (!m || !m->moduleInfo(module, &info) || !info.test) return -1;
    info.test();
    return 0;
}

void lmcModTestList(void) {
    LoggingManager* m = manager();
    if (!m) return;
    for (const ModuleInfo& i : m->modules())
        kkprintf("  0x%02x %-18s%s\n", unsigned(i.id), i.name.c_str(), i.test ? " (test)" : "");
}

void lmcSetFilter(int, uint32_t) {}
void lmcStartWeb(void) {}
void lmcStop(void) {}
void lmcStartConsole(void) {}
void lmcStartSyslog(void) {}
void lmcDefaultLogging(void) {}
int lmcIsWebLogging(void) { return 0; }
void lmcWebShell(const char*) {}
// Leaves an empty string, so a caller that prints the buffer without looking at the result reads
// no stale bytes.
int lmcWebShellResults(char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}

}  // extern "C"
