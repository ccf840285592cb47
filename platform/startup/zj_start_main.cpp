// The full module's start-up sequence.
#include "platform/startup/startup.h"

extern "C" void zjStart(int) {}
