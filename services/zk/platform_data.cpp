// The data-manager shortcuts of zkTools.
#include <cstring>
#include <memory>

#include "config/dm/dm.h"
#include "config/tm/tm.h"
#include "services/zk/platform_data.h"

namespace zkTools {

int platformDataGet(char* buffer, uint32_t key, int length) {
    if (!buffer || length <= 0) return -1;
    return dmGetString(key, buffer, uint32_t(length), 0) < 0 ? -1 : 0;
}

int platformDataSet(const char* text, uint32_t key) {
    return dmSetString(key, text ? text : "", 0) < 0 ? -1 : 0;
}

int platformDataGet(string& value, uint32_t key, int length) {
    if (length <= 0) return -1;
    std::unique_ptr<char[]> buffer(new char[size_t(length) + 1]());
    if (platformDataGet(buffer.get(), key, length) < 0) return -1;
    buffer[size_t(length)] = '\0';
    value = buffer.get();
    return 0;
}

int platformDataSet(const string& value, uint32_t key) { return platformDataSet(value.c_str(), key); }

int platformDataGet(uint32_t* number, uint32_t key, uint32_t index) {
    if (!number) return -1;
    return dmGetUint32(key, number, index) < 0 ? -1 : 0;
}

int platformDataSet(uint32_t number, uint32_t key) {
    return dmSetUint32(key, number, 0) < 0 ? -1 : 0;
}

int platformDataGet(TransactionManager* session, char* buffer, uint32_t key, int length) {
    if (!session || !buffer || length <= 0) return -1;
    tmSessionObject_t o;
    tmFillSessObjString(&o, key, buffer, uint32_t(length), 0, 0);
    return tmGet(session, &o) == TM_OK ? 0 : -1;
}

int platformDataSet(TransactionManager* session, const char* text, uint32_t key) {
    if (!session) return -1;
    if (!text) text = "";
    // The session takes a writable buffer and copies what it stages.
    size_t length = strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[length]);
    memcpy(copy.get(), text, length);
    tmSessionObject_t o;
    tmFillSessObjString(&o, key, copy.get(), uint32_t(length), 0, 0);
    return tmSet(session, &o) == TM_OK ? 0 : -1;
}

int platformDataGet(TransactionManager* session, string& value, uint32_t key, int length) {
    if (length <= 0) return -1;
    std::unique_ptr<char[]> buffer(new char[size_t(length) + 1]());
    if (platformDataGet(session, buffer.get(), key, length) < 0) return -1;
    buffer[size_t(length)] = '\0';
    value = buffer.get();
    return 0;
}

int platformDataSet(TransactionManager* session, const string& value, uint32_t key) {
    return platformDataSet(session, value.c_str(), key);
}

int platformDataGet(TransactionManager* session, uint32_t* number, uint32_t key) {
    if (!session || !number) return -1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, number, 0, 0);
    return tmGet(session, &o) == TM_OK ? 0 : -1;
}

int platformDataSet(TransactionManager* session, uint32_t number, uint32_t key) {
    if (!session) return -1;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, &number, 0, 0);
    return tmSet(session, &o) == TM_OK ? 0 : -1;
}

}  // namespace zkTools
