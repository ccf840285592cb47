// Pacing of a loop whose blocking wait failed, so that a wait that keeps failing does not
// spin a CPU. The first failure of a run is the one to log; each further failure sleeps twice
// as long as the one before, from one tick up to a second; a wait that works again ends the
// run, and the next failure is logged again.
#pragma once

#include <cstdint>

class WaitBackoff {
public:
    // After a failed wait: sleeps, and answers true for the first failure of a run.
    bool failed();
    // After a wait that worked: answers true when it ended a run of failures.
    bool succeeded();
    uint32_t failures() const { return failures_; }   // of the current run

private:
    int delayTicks_ = 0;
    uint32_t failures_ = 0;
};
