// The data-manager shortcuts of zkTools. Included by the platform services and the
// subsystems; the platform base never includes it.
#pragma once

#include <cstdint>

#include "platform/zktools/zktools.h"

class TransactionManager;

namespace zkTools {

// ---------------------------------------------------------------------------------------------
// Typed shortcuts onto the data manager: 0, or -1 with errno set by the data manager.
int platformDataGet(char* buffer, uint32_t key, int length);
int platformDataSet(const char* text, uint32_t key);
int platformDataGet(string& value, uint32_t key, int length);
int platformDataSet(const string& value, uint32_t key);
int platformDataGet(uint32_t* number, uint32_t key, uint32_t index = 0);
int platformDataSet(uint32_t number, uint32_t key);

// The same inside an open transaction session, so that what the session staged is seen.
int platformDataGet(TransactionManager* session, char* buffer, uint32_t key, int length);
int platformDataSet(TransactionManager* session, const char* text, uint32_t key);
int platformDataGet(TransactionManager* session, string& value, uint32_t key, int length);
int platformDataSet(TransactionManager* session, const string& value, uint32_t key);
int platformDataGet(TransactionManager* session, uint32_t* number, uint32_t key);
int platformDataSet(TransactionManager* session, uint32_t number, uint32_t key);

}  // namespace zkTools
