// The policy manager's commit hooks and its task's entries. Private to netif/: included by its
// own files and tests only.
#pragma once

#include <cstdint>

#include "config/tm/tm.h"

// The policy manager's number with the transaction manager.
constexpr eConfigMgr kPolicyManager = 4;

extern "C" {
// Commit validation: 0, or a result with bit 31 set and the error mask in errno.
int pmPreCommitPolicy(tmSession_t session, uint32_t* status);
// Commit event: a modified policy asks for a reconfiguration.
void pmEventHandle(tmSession_t session, int event, uint32_t* status);
// Applies the committed policy (reloads the firewall); failed != 0 only sets the failure flag.
int pmPostCommitPolicy(int failed, tmSession_t session);
int pmInit(void);
// Handles one command record of the system manager: the answer code, or 0 for none.
uint32_t pmHandleCommand(const uint8_t (&record)[16]);
}
