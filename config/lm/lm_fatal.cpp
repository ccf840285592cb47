// The fatal path: the task "tSirfu" stops the failing task, writes the dump, prints the
// diagnostic page, multicasts the crash datagram and hands the card to the printer link.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/charset/charset.h"
#include "config/dm/dm.h"
#include "config/lm/lm_private.h"
#include "config/nls/nls.h"
#include "services/buildinfo/buildinfo.h"
#include "platform/ezj/ezj.h"
#include "platform/io/io.h"
#include "platform/os/os.h"
#include "platform/storage/storage.h"
#include "stack/sockets/sockets.h"

namespace lm {

namespace {

// Turns a fatal error into a dump, a printed page and a network datagram, all on one task of its
// own. Work arrives in two ways: sendFatal fills a one-message mailbox, and noteException packs a
// processor exception into an atomic from a signal handler. Both give the same semaphore, and
// sirfuBody takes the exception first, then the mailbox. handleFatal then stops the failing task,
// builds the pages and finally calls the printer link. The dump text can also be built on request,
// in the caller's task, without stopping anything.
constexpr int kSirfuPriority = 19;
constexpr int kSirfuStack = 8192;
// A time to live of 1 keeps the multicast on the local network: routers do not forward it.
constexpr int kCrashTtl = 1;
constexpr uint32_t kPauseTicks = 100;   // one second before the printer link acts
constexpr uint32_t kPjlSetupLines = 0x1;
constexpr const char kUel[] = "\x1B%-12345X";
constexpr size_t kSeparator = 72;
constexpr int kMacBytes = 6;
constexpr int kDeadTask = 2;   // the host's status of a task that has ended

// Guards the flag and the message together, so a message is never read half written.
std::mutex g_mailboxMutex;
bool g_mailboxFull = false;
FatalMessage g_mailbox;
// "tSirfu" sleeps on a bare host semaphore: the exception hook gives it from a signal
// handler, where a library semaphore's lock may not be taken.
volatile int32_t g_wake = 0;
// The noted processor exception, host task id << 32 | exception number; 0 for none.
std::atomic<uint64_t> g_fault{0};
// Host task 0x1234 with exception 11 is noted as 0x000012340000000B.
constexpr int kFaultShift = 32;

std::atomic<int> g_sirfuTid{0};
// Null, or the address of g_linkCopy, which must be filled before the pointer is stored.
std::atomic<const LmPrinterLink*> g_link{nullptr};
LmPrinterLink g_linkCopy;
// -1 while closed. The first datagram opens it, later ones reuse it, and lmShutdown closes it.
int g_crashSocket = -1;

struct Behavior {
    bool page;
    int mode;
};
// Values 1 and 3 print the page, the others do not. The mode is handed to the printer link: 2 for
// values 1, 2 and 5, otherwise 1. Value 3, the fallback of errorBehavior, takes the default case.
Behavior behaviorOf(uint32_t value) {
    switch (value) {
    case 1: return {true, 2};
    case 2: return {false, 2};
    case 4: return {false, 1};
    case 5: return {false, 2};
    case 6: return {false, 1};
    default: return {true, 1};
    }
}

// Gives two groups of three bytes, such as "001122 334455". If the address cannot be read, the
// errno stands in its place, so the page is still produced.
std::string hardwareAddress() {
    uint8_t mac[kMacBytes] = {};
    int rc = mfginfoGetMacAddr(mac);
    char text[32];
    if (rc < 0) snprintf(text, sizeof text, "[Unavailable:0x%x]", unsigned(errno));
    else
        snprintf(text, sizeof text, "%2.2X%2.2X%2.2X %2.2X%2.2X%2.2X", mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5]);
    return text;
}

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each call goes through a buffer of LM_LINE_MAX characters, so it suits single lines only. Long
// texts, such as the histories and the memory block, are added to the string directly.
void appendf(std::string* out, const char* format, ...) {
    char buf[LM_LINE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    boundedFormat(buf, sizeof buf, format, ap);
    va_end(ap);
    *out += buf;
}

std::string pageHeader() {
    std::string h = kUel;
    const LmPrinterLink* link = g_link.load();
    // With no link, or a link without formatValues, the setup lines are included.
    uint32_t format = link && link->formatValues ? link->formatValues() : kPjlSetupLines;
    if (format & kPjlSetupLines)
        h += "@PJL DEFAULT DIAGNOSTICS=OFF\n@PJL DEFAULT JOBCRCMODE=OFF\n"
             "@PJL DEFAULT JOBMEDIA=ON\n@PJL SET SERVICEMODE=EXIT\n";
    h += "@PJL JOB\n@PJL RESET\n@PJL ENTER LANGUAGE=PCL\nZK Tessalink ASCII\n";
    return h;
}

// The escape sequence is needed first: it leaves PCL, so that the printer reads what follows as
// PJL again.
std::string pageTrailer() { return std::string(kUel) + "@PJL EOJ\n"; }

// Logs a noted processor exception as the faulting task's fatal error and runs the path.
void handleException(int hostTid, int exception) {
    // The code treats 0 as a host thread with no task here. The name then prints as "?", errno is
    // taken as 0, and handleFatal has no task to suspend.
    int tid = taskIdOfHostTid(hostTid);
    const char* name = tid ? taskName(tid) : nullptr;
    char text[LM_TEXT_MAX + 1];
    snprintf(text, sizeof text, "\nFATAL ERROR: Task 0x%x (%s) caused hardware exception %d\n",
             unsigned(tid), name ? name : "?", exception);
    char where[16];
    snprintf(where, sizeof where, "ex%d", exception);
    const uint32_t logCode = lmLogCode(LM_MODULE_LOGGING, 0, uint32_t(exception));
    // This runs in "tSirfu", so the errno of the faulting task is fetched and set here before the
    // record is logged.
    errno = tid ? errnoOfTaskGet(tid) : 0;
    manager()->lmLog(LM_FATAL, logCode, where, 0, LM_MODULE_LOGGING, 0, uint32_t(exception), text,
                     tid);
    FatalMessage message;
    message.exception = 1;
    message.tid = tid;
    message.location = uint32_t(LM_MODULE_LOGGING) << 8 | (uint32_t(exception) & 0xFF);
    message.logCode = logCode;
    // Called directly, not through the mailbox: this already is the task that handles fatal
    // errors, and the mailbox may hold another message.
    handleFatal(message);
}

int sirfuBody(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t) {
    for (;;) {
        if (externalSemTake(&g_wake, WAIT_FOREVER) != OK) continue;
        // The exchange takes the fault and empties the slot in one step, so another exception can
        // be noted while this one is handled.
        if (uint64_t fault = g_fault.exchange(0))
            handleException(int(fault >> kFaultShift), int(fault & 0xFFFFFFFFu));
        FatalMessage message;
        {
            std::lock_guard<std::mutex> lock(g_mailboxMutex);
            // A wake may be for an exception alone, or for a message that an earlier pass already
            // took; then there is nothing more to do.
            if (!g_mailboxFull) continue;
            message = g_mailbox;
            g_mailboxFull = false;
        }
        // Handled after the lock is released, so other tasks can post meanwhile. A message without
        // the right magic is dropped.
        if (message.magic == kFatalMagic) handleFatal(message);
    }
    return 0;
}

void printConsole(const std::string& text) {
    // The console takes bounded lines; long texts go out piece by piece.
    constexpr size_t kPiece = 512;
    // A text of 1200 characters goes out as 512, 512 and 176.
    for (size_t at = 0; at < text.size(); at += kPiece)
        kkprintf("%.*s", int(std::min(kPiece, text.size() - at)), text.c_str() + at);
}

}  // namespace

int startSirfu() {
    int tid = taskSpawn("tSirfu", kSirfuPriority, 0, kSirfuStack, sirfuBody, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0);
    if (tid == ERROR || tid == 0) return -1;
    g_sirfuTid = tid;
    return 0;
}

int sirfuTid() { return g_sirfuTid.load(); }

// Only posts and wakes; it does not wait for the handling. The sender has to suspend itself.
void sendFatal(const FatalMessage& message) {
    {
        std::lock_guard<std::mutex> lock(g_mailboxMutex);
        if (g_mailboxFull) return;   // one is waiting: the sender is stopped all the same
        g_mailbox = message;
        g_mailboxFull = true;
    }
    externalSemGive(&g_wake);
}

void noteException(int hostTid, int exception) {
    // Only atomics and the host semaphore: this runs inside the faulting task's signal
    // handler. A fault while another is noted and not yet taken is not noted again.
    uint64_t none = 0;
    // The casts to 32 bits keep a negative number from spreading its sign bits into the other
    // half.
    uint64_t fault = uint64_t(uint32_t(hostTid)) << kFaultShift | uint32_t(exception);
    if (g_fault.compare_exchange_strong(none, fault)) externalSemGiveForce(&g_wake);
}

// Needs a manager to exist. It suspends nothing and only reads, so it serves both the fatal path
// and a dump asked for on a running card.
std::string fullDiagPage(const FatalMessage& message) {
    LoggingManager* m = manager();
    std::string page(kSeparator, '_');
    page += "\n";
    appendf(&page, "%.50s: %.50s\n", "Hardware Address", hardwareAddress().c_str());
    appendf(&page, "%.50s: %.50s\n", "Firmware Version", codePartitionHeader.version);
    appendf(&page, "%.50s: %.50s\n", "View Name", get_build_view());
    appendf(&page, "%.50s: %.50s %.50s\n", "Build", get_build_date(), get_build_time());
    appendf(&page, "%.50s: %.50s\n", "Build Options", get_build_options());
    appendf(&page, "%.50s: %.50s\n", "Build Comment", get_build_comment());
    for (auto& [name, value] : m->basicData())
        appendf(&page, "%.50s: %.50s\n", name.c_str(), value.c_str());
    // The lower bound of 1 avoids a division by zero if the tick rate reads as 0. At 100 ticks a
    // second, 12345 ticks print as 123.
    appendf(&page, "%.50s: %d\n", "Uptime (s)", int(tickGet() / std::max(1u, ezjTickRateGet())));
    appendf(&page, "%.50s: 0x%x\n", "Location", message.location);
    appendf(&page, "%.50s: 0x%x\n", "Log Code", message.logCode);
    appendf(&page, "\n***** INFORMATION FOR TID 0x%x ***** \n", unsigned(message.tid));
    const char* name = taskName(message.tid);
    int priority = 0;
    taskPriorityGet(message.tid, &priority);
    appendf(&page, "task=%s pri=%d\n", name ? name : "?", priority);
    page += "---- SORRY, stack trace not available on this platform ----\n";
    page += "\n---- TASKS ----\n";
    for (int tid = 1; tid < EZJ_MAX_TID; ++tid) {
        EzjTaskInfo info;
        if (ezjTaskInfoGet(tid, &info) != 0 || info.status == kDeadTask) continue;
        appendf(&page, "%-16s thread=%-3d pri=%-3d status=%d stack=%u\n", info.name, info.tid,
                info.priority, info.status, info.stackSize);
    }
    page += "\n---- ERROR HISTORY ----";
    for (const LogInfo& r : m->errors()) page += r.toString(m->moduleName(r.module));
    page += "\n---- FATAL HISTORY ----";
    for (const LogInfo& r : m->fatals()) page += r.toString(m->moduleName(r.module));
    char memory[4096];
    memory_info(memory, sizeof memory);
    page += "\n";
    page += memory;
    page += "\n";
    return page;
}

std::string defaultDiagPage(const FatalMessage& message) {
    std::string page = pageHeader();
    // The fatal path never waits for a lookup that another task may hold.
    const char* heading = nlsGetNonblockingStrPtr(NLS_ID_DIAG_PAGE, NLS_LANG_CURRENT);
    // Roman-8 uses one byte for a character, never more than UTF-8 does, so the length of the
    // source plus a terminator is enough.
    std::string legacy(strlen(heading) + 1, '\0');
    nlsConvertStringUnicodeUTF8ToLegacy(heading, legacy.data(), legacy.size(), NLS_ENC_ROMAN8,
                                        nullptr);
    // Added as a C string, so the unused end of the buffer stays out of the page.
    page += legacy.c_str();
    appendf(&page, "\n\r\n\rHA: %s\n\rFWvers: %s\n\r%4.4x %8.8x\n\r", hardwareAddress().c_str(),
            codePartitionHeader.version, message.location, message.logCode);
    page += pageTrailer();
    return page;
}

void packetOfDeath(const std::string& text) {
    if (g_crashSocket < 0) {
        g_crashSocket = vx::socket(vx::AF_INET, vx::SOCK_DGRAM, 0);
        // Without a socket the datagram is skipped and the rest of the fatal path goes on; the
        // next fatal error tries again.
        if (g_crashSocket < 0) return;
        int ttl = kCrashTtl;
        vx::setsockopt(g_crashSocket, vx::IPPROTO_IP, vx::IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    vx::sockaddr_in to{};
    to.sin_len = sizeof to;
    to.sin_family = vx::AF_INET;
    to.sin_port = vx::htons(LM_CRASH_PORT);
    to.sin_addr.s_addr = vx::inet_addr(LM_CRASH_GROUP);
    vx::sendto(g_crashSocket, text.data(), text.size(), 0,
               reinterpret_cast<const vx::sockaddr*>(&to), sizeof to);
}

void handleFatal(const FatalMessage& message) {
    LoggingManager* m = manager();
    // Task 0 would mean "tSirfu" itself, and suspending that would halt the fatal path, so both 0
    // and its own id are left out.
    if (message.tid && message.tid != taskIdSelf()) taskSuspend(message.tid);
    // The failing task may have held the data manager's lock; another holder keeps it.
    dmSemMGiveForce(message.tid);
    // Set before the device is opened, so that from here on it refuses opens by other tasks. The
    // dump is then emptied to hold this error alone.
    m->setPanicking(true);
    m->dumpReset();
    std::string full = fullDiagPage(message);
    int fd = vx::open(kDeviceName, O_RDWR_FW, 0);
    // If a task already had the device open, or the write fell short, the text goes into the dump
    // buffer directly.
    if (fd < 0 || vx::write(fd, full.data(), full.size()) != int(full.size()))
        m->dumpAppend(full.data(), full.size());
    printConsole(full);
    std::string page = defaultDiagPage(message);
    Behavior b = behaviorOf(errorBehavior());
    const LmPrinterLink* link = g_link.load();
    if (b.page) {
        if (link && link->printException) link->printException(page.data(), page.size());
        else kkprintf("lm: no printer link, diagnostic page not printed\n");
    }
    if (fd >= 0) vx::close(fd);
    packetOfDeath(m->lineBuffer());
    taskDelay(int(kPauseTicks));
    if (link && link->handleException) link->handleException(message.location, b.mode);
    // Reached if the link returns or there is none. The device opens to others again and "tSirfu"
    // can take the next error; the failed task is not resumed here.
    m->setPanicking(false);
}

}  // namespace lm

// Returns the number of characters stored, without the terminator. A page of 10000 characters in a
// buffer of 8192 is cut to 8191.
extern "C" int lmGenerateFullDiagPageData(char* buffer, size_t size) {
    if (!lm::manager() || !buffer || size == 0) return -1;
    lm::FatalMessage now;
    now.tid = taskIdSelf();
    const std::string page = lm::fullDiagPage(now);
    const size_t n = std::min(page.size(), size - 1);
    std::memcpy(buffer, page.data(), n);
    buffer[n] = 0;
    return int(n);
}

extern "C" int lmShutdown(void) {
    if (lm::g_crashSocket >= 0) vx::close(lm::g_crashSocket);
    lm::g_crashSocket = -1;
    return 0;
}

// The structure is copied, so the caller need not keep it, but the functions it points to must
// stay valid. Null detaches the link.
extern "C" void lmSetPrinterLink(const LmPrinterLink* link) {
    if (link) {
        lm::g_linkCopy = *link;
        lm::g_link.store(&lm::g_linkCopy);
    } else {
        lm::g_link.store(nullptr);
    }
}
