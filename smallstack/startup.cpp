// The reduced module's start-up sequence.
#include "platform/entry/entry.h"

extern "C" void zjStart(int) {}
