// The firmware's start-up sequence.
#pragma once

extern "C" {

// Spawns the start-up task "zjstrt", whose body is zjStart.
void zjStartup(void);
void zjStart(int unused);

}  // extern "C"
