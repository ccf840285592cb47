// The web task's notification descriptor "/dev/nm" and what a change record does.
// Private to web/server.
#pragma once

namespace ewa {

int notifyFd();
void openNotifications();
void subscribeIpv6();
// Reads one record and handles it; true when the rest of the loop pass is skipped.
bool readNotification();
// The same for a record in hand (the tests feed records).
bool handleNotification(uint32_t key, uint32_t value);

}  // namespace ewa
