// What the printer-UI task "pellprui" asks of the menus and the configuration page: the
// menu sessions it drives and the services that make them. The menus plug in through
// pruiUseServices when they start.
// Who includes it: the face (printerlink.h) and printerlink/prui/.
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

// The card's language for a printer language code that the language store does not know.
int pruiPeripheral2PellLanMap(uint32_t printerLanguage);

}  // namespace printerlink
