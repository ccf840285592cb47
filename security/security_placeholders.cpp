// Placeholders of the start-up sequence for what this folder will provide: each records
// that it ran. Delete an entry when the real function exists.
#include <cstdio>

#include "security/security.h"
#include "platform/ezj/ezj.h"
#include "platform/entry/placeholder.h"

extern "C" {

ZJ_PLACEHOLDER int dot1xmgr_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1xmgr_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_md5_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_md5_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_tls_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_tls_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_peap_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_peap_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_leap_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_leap_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_rc4_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_rc4_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_rsnkey_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_rsnkey_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_wpa2_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_wpa2_init);
    return 0;
}

ZJ_PLACEHOLDER int dot1x_test_init(void) {
    ZJ_PLACEHOLDER_RAN(dot1x_test_init);
    return 0;
}

}  // extern "C"
