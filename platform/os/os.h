// Tasks and semaphores of the operating-system interface.
#pragma once

#include <cstdint>

extern "C" {

enum { OK = 0, ERROR = -1 };
enum { NO_WAIT = 0, WAIT_FOREVER = -1 };
enum { SEM_EMPTY = 0, SEM_FULL = 1 };

typedef struct SemRecord* SEM_ID;

int semVslLibInit(void);
int taskLibInit(void);

SEM_ID semBCreate(int options, int initialState);
int semTake(SEM_ID sem, int ticks);
int semGive(SEM_ID sem);
int semDelete(SEM_ID sem);

}  // extern "C"
