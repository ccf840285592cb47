// The printer-UI task "pellprui": it answers the printer's control-panel and configuration-
// page requests on the message channels "menu" and "config" by driving the card's menus and
// its configuration-page lines.
//
// The menus and the configuration page belong to their own subsystems; they plug in here
// through pruiUseServices. Until they do, the task still answers: titles come from the
// language store, a request that needs a menu session is refused (status 1), and the page
// ends after its title.
// Who includes it: printerlink/prui/ and the rooms above it (bp/, printerlink_init.cpp), and the
// link's tests; other folders reach the link through printerlink/printerlink.h only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace printerlink {

// The answer of one menu command.
struct PruiMenuResponse {
    std::string output;        // a text command's reply, or a command's output text
    std::string label, value;  // what a navigation command reached
    bool attributes[3] = {};   // answered as flags 4, 2 and 1
    bool error = false;        // the command failed (flag 8)
};

class PruiStdMenuSession {
public:
    virtual ~PruiStdMenuSession() = default;
    virtual int command(int number, PruiMenuResponse* response) = 0;
    virtual int command(const std::string& text, PruiMenuResponse* response) = 0;
    virtual int commit(int how) = 0;
};

class PruiFlexMenuSession {
public:
    virtual ~PruiFlexMenuSession() = default;
    virtual int command(uint8_t code, const std::string& text, PruiMenuResponse* response) = 0;
    // An XML command: its report text; error set when the report says the command failed.
    virtual int commandXML(uint8_t code, const std::string& text, std::string* report, bool* error) = 0;
    virtual int commit() = 0;
    virtual bool isBusyMenu() const = 0;
};

struct PruiServices {
    // menuCreate (0): a standard-menu session, null when none can be made.
    std::function<std::unique_ptr<PruiStdMenuSession>()> menuCreate;
    // A flexible-menu session of type 1, 2 (panel) or 3 (local clients) with its flags.
    std::function<std::unique_ptr<PruiFlexMenuSession>(int type, int flags)> flexMenuCreate;
    // configPageGetQioLine2 (line, 10, text, flags out, page): the line's length, negative past
    // the page's end.
    std::function<int(int line, char* text, int size, uint32_t* flags, int page)> configPageLine;
};

// Replaces what the task calls for menus and page lines (the parts left empty stay as they
// were). The menus and the configuration page register here when they start.
void pruiUseServices(const PruiServices& services);
PruiServices pruiServices();

// What the message-channel requests share: the open sessions and the counters.
struct PruiContext {
    uint32_t interfaceVersion = 0;
    uint32_t menuType = 1;
    uint32_t language = 0;        // the printer's language code (key 0x080b003c)
    uint32_t flexFlagKey = 0;     // key 0x080b005c
    std::string productName;      // key 0x18090016
    std::unique_ptr<PruiFlexMenuSession> flexSession;
    std::unique_ptr<PruiStdMenuSession> stdSession;
    uint32_t pagesPrinted = 0, commits = 0, exits = 0, menuSessions = 0;
    // Configuration-page tracking.
    bool pageSeen = false;
    uint32_t firstLine = 0;
    uint32_t pageNumber = 1;
    uint32_t lastPageValue = 0;
};

// Answers one message in place: block is the 32-byte header followed by the data, of
// kPruiBlockBytes; the header's length and status are set.
constexpr uint32_t kPruiBlockBytes = 288;
void pruiProcessMessage(PruiContext& context, uint8_t* block);

// Language helpers of the printer UI.
int pruiPeripheral2PellLanMap(uint32_t printerLanguage);

}  // namespace printerlink

extern "C" {
int pruiActv(void);
// Ends the task within a few seconds (module unload and tests); OK once it ended.
int pruiStop(void);
int brantle_pruiActv(void);
void pruiLoggingEnable(void);
void pruiLoggingDisable(void);
int isPruiLoggingEnabled(void);
int pruiAppModTestEntry(void);
int pruiConfigPageModTestEntry(void);
}
