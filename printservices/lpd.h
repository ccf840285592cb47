// The LPD server's queues, user strings and their checks. Private to printservices/.
#pragma once

#include <cstdint>
#include <string>

namespace lpd {

constexpr int kQueues = 10, kBuiltInQueues = 4, kStrings = 8;
constexpr int kNameBytes = 33;          // 32 characters and the zero
constexpr int kStringValueBytes = 81;   // 80 characters and the zero
constexpr int kQueueEntryBytes = 104, kStringEntryBytes = 114;
constexpr int kDisplayTextBytes = 241;

enum ProcessingType : uint32_t { kRaw = 0, kText = 1, kAuto = 2, kBinps = 3 };

#pragma pack(push, 1)
struct QueueEntry {
    char name[kNameBytes];
    char prepend[kNameBytes];   // user-string names separated by "+"
    char append[kNameBytes];
    uint8_t reserved;
    uint32_t type;
};
struct StringEntry {
    char name[kNameBytes];
    char value[kStringValueBytes];   // "\HH" stands for the byte HH
};
#pragma pack(pop)
static_assert(sizeof(QueueEntry) == kQueueEntryBytes, "queue entry layout");
static_assert(sizeof(StringEntry) == kStringEntryBytes, "string entry layout");

// Errors of the look-ups and the checks.
enum : int {
    kErrEmptyName = -100, kErrNotFound = -101, kErrDuplicate = -102, kErrUnknownReference = -103,
    kErrDefaultQueue = -107, kErrEmptyDefault = -108, kErrBuiltIn = -109, kErrQueueName = -110,
    kErrStringName = -111,
};

int lpdBrantleCreateKeys();
// The queue a request names: a trailing digit 1-9 is the printer port (else port 1); the first
// entry whose name begins with the rest, ignoring case. 0, kErrEmptyName or kErrNotFound.
int lpdPrintFindQueue(const char* name, QueueEntry* out, uint32_t* port);
// The bytes a user string stands for (its "\HH" escapes decoded); false when none is named so.
bool lpdStringBytes(const char* name, std::string* bytes);
// The display form of a stored value: bytes that are not printable as "\HH".
std::string lpdDisplayForm(const std::string& bytes);
// The stored text decoded into bytes.
std::string lpdDecodeValue(const char* value);
// Checks of a changed element against the others (0 or an error above).
int lpdCheckQueue(int index, const QueueEntry& entry);
int lpdCheckString(int index, const StringEntry& entry);
int lpdCheckDefault(const char* name);

}  // namespace lpd
