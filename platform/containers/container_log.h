// Caller errors of the containers: logged with their code, and the operation refused.
// Private to platform/containers/: included by its own files and tests only.
#pragma once

#include <cstdint>

void containerFault(uint32_t code, const char* name);

// Log codes of the containers.
enum : uint32_t {
    LOG_QUEUE_NULL_ENTRY = 0x19010019,
    LOG_QUEUE_DEAD_ENTRY = 0x1901001B,
    LOG_LIST_NO_NAME = 0x19060035,
    LOG_LIST_NAME_MEMORY = 0x19060039,
    LOG_LISTENTRY_DESTROY_TAKE = 0x1903003C,
    LOG_LISTENTRY_TAKE = 0x1903006E,
    LOG_MAPENTRY_DESTROY_TAKE = 0x19050036,
    LOG_MAPENTRY_TAKE = 0x19050044,
    LOG_LIST_DESTROY_TAKE = 0x19070049,
    LOG_LIST_TAKE = 0x1907005B,
    LOG_MAPINT_DESTROY_TAKE = 0x1909004E,
    LOG_MAPINT_TAKE = 0x19090087,
    LOG_MAPSTRING_DESTROY_TAKE = 0x190B0038,
    LOG_MAPSTRING_TAKE = 0x190B006F,
};
