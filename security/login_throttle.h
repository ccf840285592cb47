// Wrong administrator passwords slowed down per client address, for every login that takes
// the password (telnet, the FTP download folder, the web realm). After n wrong passwords in a
// row from one address, the next password from it is compared only once a wait has passed
// that doubles with n (1 s, 2 s, 4 s, ... at most 32 s); the right password ends the run.
// Other addresses are not held up, so a guesser slows down only itself and never locks the
// administrator out. The waits are real time, whatever the card's time scale.
// Included by the subsystems whose logins take the administrator password.
#pragma once

#include <cstdint>

#include "stack/sockets/sockets.h"

namespace security {

enum class Login { kRefused, kAccepted, kTooSoon };

// Compares the given password with the stored one (in constant time over the whole field)
// when the peer's wait has passed, and counts the outcome: kTooSoon (nothing compared) while
// the peer still waits. For a login that cannot wait in its task.
Login loginCheck(const vx::sockaddr_storage& peer, const char* given, const char* stored);
// The same, waiting for the peer's turn first: true for the right password.
bool loginCheckWaiting(const vx::sockaddr_storage& peer, const char* given, const char* stored);
// The milliseconds the peer still waits before its next password is compared.
uint32_t loginWaitMs(const vx::sockaddr_storage& peer);
// Forgets every address (for tests).
void loginThrottleClear();

}  // namespace security
