// The module's entry table, the host's control commands and the bring-up of the
// operating-system layer.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstdint>

#include "host/seam/module_entry.h"

extern "C" {

// The only symbols the module exports: the entry table, the section markers and the
// debugger hook.
#define ZJ_EXPORT __attribute__((visibility("default")))
ZJ_EXPORT extern const module_entry_table entry_points;

int32_t orsiface_open(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t orsiface_close(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t orsiface_read(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t orsiface_write(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t orsiface_select(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t orsiface_ioctl(intptr_t handle, intptr_t flags, intptr_t command, intptr_t argument);
int32_t orsiface_install(intptr_t, intptr_t, intptr_t, intptr_t);
int32_t orsiface_uninstall(intptr_t, intptr_t, intptr_t, intptr_t);
void print_text_start(void);

int ezjStartup(intptr_t callback, intptr_t parm, intptr_t coldReset, intptr_t capabilities);
int vslLaunch(void);
int ezjLaunch(void);
void call_ctors(void);

// Constructor list: word 0 is the count n, or -1 when a null word ends the list; words 1..n
// are offsets of the constructors from text_start.
extern intptr_t* __CTOR_LIST__;

// The card's shutdown that a host stop or reset runs first (MODULE_IOCTL_SHUTDOWN); set by
// the layer that owns the shutdown. 0 when done.
extern int (*pHostShutdown)(void);

void StartupWait(void);
void StartupContinue(void);

// Spawns the start-up task "zjstrt", whose body is zjStart: the sequence of the module's
// composition root (a module without one starts nothing).
void zjStartup(void);
void zjStart(int unused);

int sysGetStartType(void);   // always a cold start
int sysBspInit(int unused);
enum { SYS_COLD_START = 1 };

}  // extern "C"

// Registers a constructor that touches the operating-system layer: it runs from call_ctors
// at ezjLaunch, never when the module is loaded.
using ZjCtor = void (*)();
#define ZJ_CTOR(fn)                                                                        \
    static void fn();                                                                      \
    __attribute__((used, section("zj_ctors"))) static const ZjCtor fn##_zj_ctor_entry = fn; \
    static void fn()
