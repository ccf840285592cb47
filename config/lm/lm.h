// The logging manager: every component reports events with lmcLog; errors and fatal errors are
// kept in histories, and a fatal error stops the failing task and takes the card through the
// fatal path (dump, diagnostic page, crash datagram, the printer link's exception handling).
// Included by config/ and the floors above it; the platform base never includes it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Log types.
enum {
    LM_ENTRY = 0x1,
    LM_EXIT = 0x2,
    LM_INFO = 0x4,
    LM_ERROR = 0x8,
    LM_FATAL = 0x10,
    LM_MODTEST = 0x1000,
};

// The 32-bit log code: module << 24 | file << 16 | line.
constexpr uint32_t lmLogCode(uint32_t module, uint32_t file, uint32_t line) {
    return (module & 0xFF) << 24 | (file & 0xFF) << 16 | (line & 0xFFFF);
}

enum {
    LM_MODULE_LOGGING = 4,          // "Logging Mgr"
    LM_MODULE_MODTEST = 0x0D,       // "Module Test Asset": the module tests' show routine
    LM_NAME_MAX = 18,
    LM_TEXT_MAX = 700,
    LM_LINE_MAX = 1000,
    LM_DUMP_BYTES = 50001,
    LM_ERROR_HISTORY = 50,
    LM_FATAL_HISTORY = 6,
    LM_ERR_REGISTERED = 0x03150001, // the module identifier is taken
    LM_ERR_FATAL = 0xdead,          // errno of a task stopped by a fatal error
    cKeyLmErrorBehavior = int(0x89310001u),
};

// A module's show or test routine.
typedef void (*LmModTestFn)(void);

// Logs one event. The text is formatted from format and its arguments, bounded to
// LM_TEXT_MAX characters (longer texts are cut and marked, never fatal). A FATAL event does
// not return: the calling task is suspended.
void lmcLog(int type, uint32_t logCode, const char* fileName, int line, int module,
            uint32_t subCode, uint32_t cause, const char* format, ...)
    __attribute__((format(printf, 8, 9)));
// The same without a format: the words are listed as "arg: %d, addr: 0x%8p" lines.
void lmcLogWords(int type, uint32_t logCode, const char* fileName, int line, int module,
                 uint32_t subCode, uint32_t cause, const intptr_t* words, int count);

// 0, or -1 with errno LM_ERR_REGISTERED for an identifier already registered.
int lmcRegister(int module, const char* name, LmModTestFn test, uint32_t flags);
int lmcGetModInfo(int module, char* name, size_t nameSize);
void lmcShowErrors(void);
void lmcShowStatus(void);
int lmcModuleTest(int module);
void lmcModTestList(void);
// Empty in this build: the log devices, filters and the web shell.
void lmcSetFilter(int module, uint32_t mask);
void lmcStartWeb(void);
void lmcStop(void);
void lmcStartConsole(void);
void lmcStartSyslog(void);
void lmcDefaultLogging(void);
int lmcIsWebLogging(void);
void lmcWebShell(const char* command);
// The web shell's output: none in this build (0, and buffer emptied).
int lmcWebShellResults(char* buffer, size_t size);

// The full diagnostic dump as the fatal path writes it (build, basic data, the calling task's
// information, the task list, the histories, the memory statistics), of the card as it runs now:
// for the diagnostics pages. Its length, cut to size - 1 and always terminated; -1 before the
// manager runs.
int lmGenerateFullDiagPageData(char* buffer, size_t size);

// Start-up: the manager and its task (first step of the start-up), then its keys and the
// basic data once the data manager runs.
int lmInit(void);
int lmInit2(void);
// At shutdown: closes the crash datagram's socket; logging goes on.
int lmShutdown(void);

// History access for pages and tests: copies the text form of record n (0 the oldest).
int lmErrorHistoryCount(void);
int lmFatalHistoryCount(void);
int lmErrorHistoryText(int n, char* out, size_t size);
int lmFatalHistoryText(int n, char* out, size_t size);

// The HTML block of memory statistics, bounded to size.
int memory_info(char* buffer, size_t size);
uint32_t memory_info_GetWordsAllocated(void);
uint32_t memory_info_GetWordsFree(void);

// ---- the printer link's part of the fatal path ----
// The printer link registers these when it starts. Until then the diagnostic page is not
// printed and the card stays stopped after the crash datagram.
struct LmPrinterLink {
    // Prints the diagnostic page; 0 when it was handed to the printer.
    int (*printException)(const char* page, size_t length);
    // Decides what happens to the card: mode 1 or 2.
    void (*handleException)(uint32_t location, int mode);
    // The printer's format values: bit 0 asks for the PJL set-up lines of the page header.
    uint32_t (*formatValues)(void);
};
void lmSetPrinterLink(const LmPrinterLink* link);

// The crash datagram's destination (224.0.1.60 port 6666).
enum { LM_CRASH_PORT = 6666 };
#define LM_CRASH_GROUP "224.0.1.60"

}  // extern "C"
