// The printer clock's value and the date rule, for the checks of sec_verify.cpp and its tests.
// Private to security/: included by its own files and tests only.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct x509_st X509;

namespace sec {

// The 8 bytes of the printer's date-and-time object (year minus 2000, month, day, weekday,
// hour, minute, second) as seconds since 1970 UTC; false when they name no time.
bool decodePrinterClock(const uint8_t* value, size_t length, int64_t* out);
// The certificate's validity at the time: 0, -16 not yet valid, -15 start unreadable, -18
// expired, -17 end unreadable (the end's code first).
int dateCode(X509* cert, int64_t now);

}  // namespace sec
