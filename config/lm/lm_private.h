// Inside the logging manager. Nothing outside config/lm includes this.
// Private to config/lm/: included by its own files and tests only.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/lm/lm.h"

namespace lm {

constexpr uint32_t kFatalMagic = 0x12344321;
constexpr int kTaskNameMax = 32;
constexpr int kFileNameMax = 64;

// One logged event.
struct LogInfo {
    int module = 0;
    uint32_t subCode = 0;
    char text[LM_TEXT_MAX + 1] = "";
    uint32_t seconds = 0;
    int tid = 0;
    int priority = 0;
    char taskName[kTaskNameMax] = "";
    int type = 0;
    char fileName[kFileNameMax] = "";
    int line = 0;
    uint32_t logCode = 0;
    int error = 0;

    // The record's text form; moduleName is the registered name or "[0x<id>]".
    std::string toString(const std::string& moduleName) const;
};

const char* typeText(int type);
// The part of a path after its last separator, "(unk)" for none.
void baseFileName(const char* path, char* out, size_t size);
// Formats into out (size bytes) and marks a cut text with "..." at its end.
void boundedFormat(char* out, size_t size, const char* format, va_list ap);

// The message to "tSirfu".
struct FatalMessage {
    uint32_t magic = kFatalMagic;
    uint32_t kind = 0;        // 0 fatal; 1 and 2 tombstone counting
    uint32_t exception = 0;
    int tid = 0;
    uint32_t location = 0;
    uint32_t logCode = 0;
    uint32_t reserved = 0;
};

struct ModuleInfo {
    int id = 0;
    std::string name;
    LmModTestFn test = nullptr;
    uint32_t flags = 0;
};

class LoggingManager {
public:
    LoggingManager();
    bool alive() const { return dump_ != nullptr; }

    // forTid names the task the record is about (0: the caller); its errno is callerErrno.
    void lmLog(int type, uint32_t logCode, const char* fileName, int line, int module,
               uint32_t subCode, uint32_t cause, const char* text, int forTid = 0);
    int lmRegister(int module, const char* name, LmModTestFn test, uint32_t flags);
    std::string moduleName(int module);
    bool moduleInfo(int module, ModuleInfo* out);
    std::vector<ModuleInfo> modules();

    std::vector<LogInfo> errors();
    std::vector<LogInfo> fatals();
    // The line buffer: the last error line (the crash datagram's text).
    std::string lineBuffer();

    // The dump buffer, filled by the fatal path and by writes to "/dev/lm".
    void dumpReset();
    void dumpAppend(const char* text, size_t length);
    std::string dump();

    bool panicking() const { return panicking_.load(); }
    void setPanicking(bool on) { panicking_.store(on); }

    // Basic data of the dump, filled by init.
    void setBasicData(std::vector<std::pair<std::string, std::string>> data);
    std::vector<std::pair<std::string, std::string>> basicData();

private:
    std::mutex mutex_;
    std::map<int, ModuleInfo> miList_;
    std::deque<LogInfo> errorHistoryQ_;
    std::vector<LogInfo> fatalHistoryQ_;
    char* dump_ = nullptr;
    size_t dumpUsed_ = 0;
    char logBuff_[LM_LINE_MAX + 1] = "";
    std::atomic<bool> panicking_{false};
    std::vector<std::pair<std::string, std::string>> basic_;
};

LoggingManager* manager();   // null before lmInit

// ---- the device ----
constexpr const char* kDeviceName = "/dev/lm";
int createDevice();

// ---- the fatal path ----
int startSirfu();
int sirfuTid();
// Queues the message unless one is waiting already; never blocks.
void sendFatal(const FatalMessage& message);
void handleFatal(const FatalMessage& message);
// From the exception hook, inside the signal handler of the faulting task: only notes the
// fault and wakes "tSirfu" (async-signal-safe), which logs it and runs the fatal path.
void noteException(int hostTid, int exception);
std::string fullDiagPage(const FatalMessage& message);
std::string defaultDiagPage(const FatalMessage& message);
void packetOfDeath(const std::string& text);
uint32_t errorBehavior();
void lmArchLedString(const char* text);

}  // namespace lm
