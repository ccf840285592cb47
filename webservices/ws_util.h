// The web-services utility library: identifiers, WS-Addressing message ids, XML escaping and
// header-value clean-up shared by the SOAP services of the card.
// Private to webservices/ and its tests.
#pragma once

#include <cstddef>
#include <string>

extern "C" {

// Each returns 0 on success and -1 on failure unless said otherwise.
// The station MAC address as upper-case hex digits, at most size - 1 of them.
int wsUtilGetMacAddr(char* buffer, int size);
// At least n upper-case hex digits from the cryptographic generator.
int wsUtilGetRandNumber(char* buffer, int n);
// A 36-character identifier 8-4-4-4-12 whose last group is the MAC address; size >= 37.
int wsUtilGetUUID(char* buffer, int size);
// "uuid:" and a fresh identifier; size >= 64.
int wsUtilGetMessageID(char* buffer, int size);
// XML-escapes input into output (emptied first) while output holds fewer than limit
// characters; output must hold limit + 7 bytes. Always 0.
int wsUtilStringOut(const char* input, char* output, int limit);
// Copies the bytes 0x21-0x7F of source into destination (at most size - 1 of them) and
// terminates it: -1 when source did not fit.
int _WS_StripWhitespace(const char* source, char* destination, size_t size);

int wsUtilInit(void);
int wsUtilActv(void);

}  // extern "C"

namespace ws {

// The XML-escaped form of TEXT (the escapes of wsUtilStringOut, without a limit).
std::string escape(const std::string& text);
// A fresh "uuid:" message identifier.
std::string messageId();

}  // namespace ws
