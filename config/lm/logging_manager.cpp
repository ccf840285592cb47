// The logging manager: records, the module registry, the histories and the dump buffer.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/lm/lm_private.h"
#include "platform/ezj/ezj.h"
#include "platform/os/os.h"

namespace lm {

namespace {

// Keeps the log records and module registrations that tasks share. lmLog builds a record on its
// own stack, then under mutex_ rewrites logBuff_, appends the text form to dump_ and files the
// record in the error or fatal history. The reading methods return copies made under the same
// lock, so callers hold no references into shared state. dump_ stays zero-terminated, with
// dumpUsed_ at most LM_DUMP_BYTES - 1.
constexpr uint32_t kNoDumpBuffer = 0xaabbccdd;
constexpr uint32_t kLocationModuleShift = 8;

}  // namespace

LoggingManager::LoggingManager() {
    dump_ = static_cast<char*>(cacheDmaMalloc(LM_DUMP_BYTES));
    if (!dump_) {
        // dump_ stays null here, so alive() reports false. errno and the LED string are set first
        // because taskSuspend(0) stops the calling task.
        errno = int(kNoDumpBuffer);
        lmArchLedString("LMdm");
        taskSuspend(0);
        return;
    }
    dump_[0] = 0;
}

void LoggingManager::lmLog(int type, uint32_t logCode, const char* fileName, int line,
                           int module, uint32_t subCode, uint32_t cause, const char* text,
                           int forTid) {
    LogInfo r;
    r.module = module;
    r.subCode = subCode;
    snprintf(r.text, sizeof r.text, "%s", text);
    uint32_t rate = ezjTickRateGet();
    // A tick rate of zero counts as 1, to avoid dividing by zero.
    r.seconds = tickGet() / (rate ? rate : 1);
    r.tid = forTid ? forTid : taskIdSelf();
    taskPriorityGet(r.tid, &r.priority);
    const char* name = taskName(r.tid);
    snprintf(r.taskName, sizeof r.taskName, "%s", name ? name : "");
    r.type = type;
    baseFileName(fileName, r.fileName, sizeof r.fileName);
    r.line = line;
    r.logCode = logCode;
    r.error = errno;

    std::lock_guard<std::mutex> lock(mutex_);
    // A module test replaces the line buffer alone; it reaches neither the dump nor a history.
    if (type == LM_MODTEST) {
        snprintf(logBuff_, sizeof logBuff_, "%s", r.text);
        return;
    }
    if (type != LM_ERROR && type != LM_FATAL) return;
    // Module 0x42 with cause 0x17 gives 0x4217; the mask keeps a larger cause out of the module's
    // bits.
    uint32_t location = uint32_t(module) << kLocationModuleShift | (cause & 0xFF);
    snprintf(logBuff_, sizeof logBuff_, "\n%s: error=0x%x loc=0x%x (mod=0x%x file=0x%x line=%d)\n",
             type == LM_FATAL ? "FATAL ERROR" : "ERROR", logCode, location, logCode >> 24,
             (logCode >> 16) & 0xFF, int(logCode & 0xFFFF));
    // Looked up here because moduleName() would lock mutex_ again, and std::mutex is not
    // recursive.
    auto it = miList_.find(module);
    char unnamed[16];
    snprintf(unnamed, sizeof unnamed, "[0x%x]", unsigned(module));
    std::string form = r.toString(it == miList_.end() ? unnamed : it->second.name);
    // One byte is held back for the terminator. A full dump gives room 0, and the record still
    // goes to its history.
    size_t room = LM_DUMP_BYTES - 1 - dumpUsed_;
    size_t n = std::min(room, form.size());
    memcpy(dump_ + dumpUsed_, form.data(), n);
    dumpUsed_ += n;
    dump_[dumpUsed_] = 0;
    if (type == LM_FATAL) {
        // Printed under the lock, so no other record can replace logBuff_ first.
        kkprintf("%s", logBuff_);
        // The first LM_FATAL_HISTORY fatals are kept and later ones dropped, whereas a full error
        // history loses its oldest.
        if (fatalHistoryQ_.size() < LM_FATAL_HISTORY) fatalHistoryQ_.push_back(r);
    } else {
        if (errorHistoryQ_.size() == LM_ERROR_HISTORY) errorHistoryQ_.pop_front();
        errorHistoryQ_.push_back(r);
    }
}

int LoggingManager::lmRegister(int module, const char* name, LmModTestFn test, uint32_t flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first registration stands: a second one for the same id changes nothing and fails.
    if (miList_.count(module)) {
        errno = LM_ERR_REGISTERED;
        return -1;
    }
    // strnlen stops at LM_NAME_MAX, so a longer name is cut in the copy and the caller's text is
    // untouched; null becomes an empty name.
    std::string cut(name ? name : "", name ? strnlen(name, LM_NAME_MAX) : 0);
    miList_[module] = {module, cut, test, flags};
    return 0;
}

std::string LoggingManager::moduleName(int module) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = miList_.find(module);
    if (it != miList_.end()) return it->second.name;
    char unnamed[16];
    snprintf(unnamed, sizeof unnamed, "[0x%x]", unsigned(module));
    return unnamed;
}

bool LoggingManager::moduleInfo(int module, ModuleInfo* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = miList_.find(module);
    if (it == miList_.end()) return false;
    *out = it->second;
    return true;
}

std::vector<ModuleInfo> LoggingManager::modules() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ModuleInfo> out;
    for (auto& [id, info] : miList_) out.push_back(info);
    return out;
}

std::vector<LogInfo> LoggingManager::errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {errorHistoryQ_.begin(), errorHistoryQ_.end()};
}

std::vector<LogInfo> LoggingManager::fatals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fatalHistoryQ_;
}

std::string LoggingManager::lineBuffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logBuff_;
}

void LoggingManager::dumpReset() {
    std::lock_guard<std::mutex> lock(mutex_);
    dumpUsed_ = 0;
    dump_[0] = 0;
}

void LoggingManager::dumpAppend(const char* text, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = std::min(length, LM_DUMP_BYTES - 1 - dumpUsed_);
    memcpy(dump_ + dumpUsed_, text, n);
    dumpUsed_ += n;
    dump_[dumpUsed_] = 0;
}

std::string LoggingManager::dump() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Built from the count, so zero bytes added through dumpAppend do not end the text early.
    return std::string(dump_, dumpUsed_);
}

void LoggingManager::setBasicData(std::vector<std::pair<std::string, std::string>> data) {
    std::lock_guard<std::mutex> lock(mutex_);
    basic_ = std::move(data);
}

std::vector<std::pair<std::string, std::string>> LoggingManager::basicData() {
    std::lock_guard<std::mutex> lock(mutex_);
    return basic_;
}

}  // namespace lm
