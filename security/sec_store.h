// The secure store "/sfs/security/storage": the five items of keys and certificates in one
// file whose item area is enciphered under the device key.
// Private to security/: included by its own files and tests only.
#pragma once

#include <cstdint>

#include "config/ciphers/ciphers.h"

namespace sec {

enum StoreTag : uint32_t {
    kTagFree = 0,
    kTagNewKeys = 1,
    kTagNewCert = 2,
    kTagKeys = 3,
    kTagCert = 4,
    kTagTrustedCa = 5,
};

// The secure-storage area of 64 KB holds two copies of the store; its last KB stays free.
constexpr uint32_t kStoreFileLength = SEC_STORE_COPY_BYTES;
constexpr int kItemBytes = 16347;   // the largest item a key reads or writes

}  // namespace sec

extern "C" {

// Creates cKeySecStoreAddress and cKeySecStoreLength: 0 or -1.
int initSecStorage(void);
// Opens the store (migrating a version 1.0 file, replacing a damaged one): 0 or -1.
int createSecStorage1_1(void);
// The item's data length (0 for an empty item), -1 when the store is closed or damaged. The
// data stays the store's: copy it under secStoreLock.
int getSecStoreDataObject(uint32_t tag, uint8_t** data);
// Replaces one item and rewrites the file: 0 or -1 (the store keeps the old item then).
int setSecStoreDataObject(uint32_t tag, uint32_t length, const uint8_t* data);
// The item's length plus the free space, -1 when the store is closed.
int getSecStoreLenLeft(uint32_t tag);
// The tag of a store key, -1 for any other key.
int getSecStoreTagFromDMKey(uint32_t key);
// Copies an item into buffer (at most size bytes): its length, 0 empty, -1 closed or too long.
int secStoreCopyItem(uint32_t tag, uint8_t* buffer, uint32_t size);
int secStoreIsOpen(void);
// The opening made a new seed: the device key changed and what it enciphers must be written again.
int secStoreSeedChanged(void);
// Closes the store and forgets the image (tests and the card's end).
void secStoreClose(void);

}  // extern "C"
