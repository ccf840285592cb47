// The manual row of the IPv6 address table, as both menus show and change it.
// Private to menus/ and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace menus {

constexpr size_t kIpv6RowBytes = 24;

// The first row of type 4 (manual) of the address table: true with its bytes.
bool readManualRow(uint8_t (&row)[kIpv6RowBytes]);
// Writes a row at once as the manual address request: 0, or -1.
int writeManualRow(const uint8_t (&row)[kIpv6RowBytes]);
inline bool rowEnabled(const uint8_t (&row)[kIpv6RowBytes]) { return row[20] != 0; }
// "ADDRESS/PREFIX" of the row, upper case; empty when it has no prefix.
std::string rowText(const uint8_t (&row)[kIpv6RowBytes]);
// Parses "address[/prefix]" (prefix 64 when left out) into a manual row: false when invalid.
// An empty text gives a disabled row of zeros.
bool parseRowText(const std::string& text, uint8_t (&row)[kIpv6RowBytes]);

}  // namespace menus
