// How a key header lists its keys, so that the constants and the key catalogue are one list.
//
// Each owner's header in this folder lists its keys once, as
//     #define OWNER_KEYS(KEY) KEY(name, value) KEY(name, value) ...
// and declares the constants with `enum : uint32_t { OWNER_KEYS(KEY_DECLARE) };`. The
// composition root's catalogue expands the same lists into rows (name, value, owner), so a key
// cannot be declared without entering the catalogue.
// Constants only; included by the key headers of this folder and the catalogue.
#pragma once

#include <cstdint>

#define KEY_DECLARE(name, value) name = value,
