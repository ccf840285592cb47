// Security: utilities, the SSL proxy and 802.1X.
// Included by the subsystems and start-up; the floors below never include it.
#pragma once

#include <cstdint>

extern "C" {

// Start-up entries: called once, in the order of the start-up sequence.
int brantleSecUtilsInit(void);
int brantleSecUtilsActv(void);
int initSslProxy(void);
int dot1xmgr_init(void);
int dot1x_init(void);
int dot1x_md5_init(void);
int dot1x_tls_init(void);
int dot1x_peap_init(void);
int dot1x_leap_init(void);
int dot1x_rc4_init(void);
int dot1x_rsnkey_init(void);
int dot1x_wpa2_init(void);
int dot1x_test_init(void);

}  // extern "C"
