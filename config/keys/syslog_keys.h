// The data-manager keys of the syslog client (config/syslog/).
// Constants only; included by every floor from config/ up.
#pragma once

#include "config/keys/key_list.h"

#define SYSLOG_KEYS(KEY) \
    KEY(kKeySyslogServer, 0xa0011005u) /* "syslog-svr"; 0.0.0.0 means none */ \
    KEY(kKeySyslogEnable, 0x8801200du) \
    KEY(kKeySyslogFacility, 0x88011006u) /* "syslog-facility": 0-23 */ \
    KEY(kKeySyslogMax, 0x88012004u)   /* "syslog-max": messages per minute, 0 no limit */ \
    KEY(kKeySyslogPriority, 0x88012005u) /* "syslog-priority": highest severity sent, 8 none */ \
    KEY(kKeySyslogLatest, 0x18012015u) /* text of the latest flagged message */

enum : uint32_t { SYSLOG_KEYS(KEY_DECLARE) };
