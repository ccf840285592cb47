// The registry of module self-tests and their output queue (shown on a web page and on the
// debug console).
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
    MODTEST_NAME_MAX = 17,
    MODTEST_MESSAGE_BYTES = 300,
    MODTEST_QUEUE_MAX = 400,
    MODTEST_REFUSED = int(0x80000000u),
};

// A test gets the rest of the command line after its name ("" when none).
typedef void (*ModTestFunc)(const char* args);

extern volatile int bAlive;       // the registry exists
extern volatile int bInModTest;   // a test is running

int modtestInit(void);
int modtestActv(void);
int brantle_modtestinit(void);
// 0, or MODTEST_REFUSED before modtestInit, for a null name or for a name already taken.
// Longer names are cut to MODTEST_NAME_MAX characters. A test with a key is started by
// writing that key.
int moduleTestRegister(const char* name, ModTestFunc function, uint32_t key);
// How a test with a key is started: the data manager installs its writer at dmInit (the
// registry stands below it); until then such a test does not start.
extern int (*pModTestKeyWrite)(uint32_t key, uint32_t value);
// Runs the test named by the first word of the line; unknown names do nothing.
void moduleTestStart(const char* commandLine);
void moduleTestLog(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// One queued message without its trailing line feed: 0, or -1 when none is queued or size is
// below MODTEST_MESSAGE_BYTES.
int moduleTestRead(char* buffer, size_t size);
// Calls visit for each test until it returns non-zero; the number visited.
typedef int (*ModTestVisit)(const char* name, uint32_t key, int hasFunction, void* context);
int moduleTestInfo(ModTestVisit visit, void* context);
// Prints the registered tests.
void modTest(void);

}  // extern "C"
