// Private to discovery/mdns and its tests: the multicast DNS service layer (task "pellmdns")
// and its platform layer over the responder core (stack/mdns).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct brantle_resource_t;

namespace mdns {

constexpr int kServices = 6;
constexpr int kQueues = 10;
constexpr size_t kTxtLimit = 512;
constexpr uint32_t kLangPcl = 0x10, kLangPclXl = 0x40, kLangPostScript = 0x100, kLangGl2 = 0x400;
constexpr uint32_t kFeatureBinaryPs = 0x100;
enum QueueType : uint32_t { kRaw = 0, kText = 1, kAuto = 2, kBinps = 3 };

// One LPD queue as the queue table holds it.
struct Queue {
    bool exists = false;
    std::string name;
    uint32_t type = kRaw;
};

// What a TXT record is made of.
struct TxtInput {
    uint32_t number = 0;       // service number 1-15
    int qtotal = 0;
    const Queue* queue = nullptr;   // for the LPD queues (3-12)
    uint32_t languages = 0, features = 0;
    std::string model, manufacturer;
    int priority = 0;
    std::string fqdn;          // escaped, for adminurl
    std::string location, contact;
};

// The TXT strings, each kept only while it and its length byte fit into 512 bytes. Empty
// (no TXT at all) for a queue that does not exist or a BINPS queue without PostScript.
std::vector<std::string> formulateTxt(const TxtInput& in, bool* valid);
// The priority of a service number given the one that has priority.
int servicePriority(uint32_t number, uint32_t highest);
// The default priority service: the fourth LPD queue with PostScript but no binary
// PostScript, otherwise raw 9100.
uint32_t defaultHighestPriority(uint32_t languages, uint32_t features);
// The service name with a suffix after a conflict: the MAC suffix first, then the core's
// numbering. Stays within 63 characters.
std::string renamedService(const std::string& name, const std::string& macSuffix);
// "%02x%02x%02x" (or upper case) of the MAC address's last three bytes.
std::string macTail(bool upper);
// "NQX" and the lowercase tail.
std::string getDefaultHostName();
// A text stripped of leading and trailing blanks.
std::string stripBlanks(const std::string& s);
// Dots inside a label escaped with a backslash.
std::string escapeLabel(const std::string& label);

// ---- the running layer ----

struct ServiceRecord {
    int state = 0;               // 0 none, 1 withdrawn, 2 registered, -1 no-such-service
    uint32_t number = 0;
    uint32_t enableKey = 0;
    const char* type = "";
    uint16_t port = 0;
    int group = 0;               // the core's group of the service or its negative record
    std::string name;            // the name it is (to be) registered under
    bool nssDone = false;        // the negative record was registered once
};

struct Acks {
    bool v4Up = false, v6Up = false, v4Down = false, v6Down = false;
};

struct Support {
    brantle_resource_t* events = nullptr;
    int eventsFd = -1;
    std::string hostName, defaultHostName, fqdn, location, contact, serviceName;
    std::string hostLabel;
    ServiceRecord services[kServices];
    Acks acks;
    bool restart = false;
    bool running = false;        // the core's host name is established
    bool hostConflict = false;
    bool started = false;
};

extern Support g_mdns;

// Platform layer.
int platformInit();
void platformClose();
// A failed start waits for a change of any key it reads (the domain name too).
void subscribeAfterFailure();
void unsubscribeAll();
void sendOwedAcks(bool onePerKind);
void owe(uint32_t key, uint32_t value);
void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool readEvent(uint32_t* key, uint32_t* value);
void subscribe(uint32_t key);

// Service layer.
void clearServices();
void discoverAndRegisterServices();
void withdrawService(int index);
void withdrawAll();
int setHighestPriorityService();
void priorityChanged();
bool serviceUp(uint32_t number);
void handleNotification(uint32_t key, uint32_t value);
void onHostConflict();

}  // namespace mdns
