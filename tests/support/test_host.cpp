#include "tests/support/test_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/fsvc/mfg_record.h"
#include "host/kernel/host_internal.h"
#include "host/seam/module_entry.h"

extern "C" int zjilibMemInit(void);
extern "C" int semVslLibInit(void);
extern "C" int taskLibInit(void);
extern "C" int vxwIfaceInit(void);
extern "C" int vxwDriverIfaceInit(void);
extern "C" int vxwInit(void);
extern "C" const module_entry_table entry_points;

namespace testsupport {

TestHost& TestHost::get() {
    static TestHost* host = new TestHost;   // lives until the program ends
    return *host;
}

TestHost::TestHost() {
    char templ[] = "/tmp/cardtest.XXXXXX";
    dir_ = mkdtemp(templ);
    host::KernelOptions k;
    k.console_to_stdout = getenv("CARD_TEST_CONSOLE") != nullptr;
    host::kernelInit(k);
    host::consoleCaptureBegin();
    host::adoptThread("tTestMain");
    fsvc_ = new host::FileService(dir_);
    std::string error;
    fsvc_->prepare(&error);
    host::MfgParams p;
    host::parseMac("02:00:5e:10:20:30", &p.mac);
    p.date = "20261226";
    host::writeMfgFile(dir_ + "/card/nvram_prot.bin", host::makeMfgRecord(p), &error);
    host::markStarted();
    if (zjilibMemInit() != 0) {
        fprintf(stderr, "test host: no module heap:\n%s", host::consoleCaptureTake().c_str());
        abort();
    }
    // The operating-system layer as start-up brings it up before anything else runs.
    semVslLibInit();
    vxwIfaceInit();
    vxwDriverIfaceInit();
    vxwInit();
    taskLibInit();
    fsvc_->start(&entry_points);
}

std::string TestHost::console() { return host::consoleCaptureTake(); }

std::string TestHost::readState(const std::string& relative, size_t offset, size_t count) {
    std::string out(count, '\0');
    int fd = ::open((dir_ + "/" + relative).c_str(), O_RDONLY);
    if (fd < 0) return {};
    ssize_t n = pread(fd, out.data(), count, off_t(offset));
    ::close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

}  // namespace testsupport
