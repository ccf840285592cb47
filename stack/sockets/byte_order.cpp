// Kept apart from the C library's headers, which make these names macros.
#include "stack/sockets/socket_api.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "network order is the swapped order");

namespace vx {

uint16_t htons(uint16_t v) { return __builtin_bswap16(v); }
uint16_t ntohs(uint16_t v) { return __builtin_bswap16(v); }
uint32_t htonl(uint32_t v) { return __builtin_bswap32(v); }
uint32_t ntohl(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace vx
