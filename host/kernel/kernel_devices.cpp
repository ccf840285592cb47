// The registries that device models and the printer join: PCI devices and the printer's
// I/O-card interface.
#include <cstdio>
#include <mutex>
#include <vector>

#include "host/kernel/kernel_private.h"

namespace host::detail {
namespace {
// Keeps two registries, one of PCI device models and one for the printer's port, and turns the
// module's C calls into calls on whatever is registered. A register access arrives as a plain
// address, which decodeWindow splits into device, BAR and offset before the model's callback runs.
// Each registry has its own mutex, held only to look up or copy an entry. Callbacks run on the
// copy after the mutex is released, because std::mutex is not recursive and a callback may come
// back into these functions.
std::mutex g_pci_mutex;
// The index is the handle, so entries are never erased or reordered. push_back may move the whole
// array, so a pointer from pciAt is good only while g_pci_mutex is held.
std::vector<PciModel> g_pci;

std::mutex g_printer_mutex;
PrinterPort g_printer;
// Guarded by g_printer_mutex like the port, but kept outside it: attaching or detaching a printer
// leaves the wakeup and both card callbacks in place.
OrselBpTaskWakeup g_bp_wakeup = nullptr;
std::function<void(uint32_t)> g_card_halt;
std::function<void()> g_card_restart;

const PciModel* pciAt(int handle) {
    if (handle < 0 || size_t(handle) >= g_pci.size()) return nullptr;
    return &g_pci[size_t(handle)];
}
// The device, BAR and offset of a register window address; false when no device's BAR holds
// [address, address + width).
bool decodeWindow(uintptr_t address, int width,
                  std::function<uint32_t(int, uint32_t, int)>* read,
                  std::function<void(int, uint32_t, int, uint32_t)>* write, int* bar,
                  uint32_t* offset) {
    using host::kMmioBarStride;
    using host::kMmioBase;
    using host::kMmioHandleStride;
    if (width != 1 && width != 2 && width != 4) return false;
    if (address < kMmioBase) return false;
    uintptr_t rel = address - kMmioBase;
    // Reverses the sum made in registerPci: handle 2, BAR 1, offset 0x10 was laid out as two
    // handle strides plus one BAR stride plus 0x10, and the divisions and remainders give back 2,
    // 1 and 0x10.
    size_t handle = rel / kMmioHandleStride;
    int b = int((rel % kMmioHandleStride) / kMmioBarStride);
    uint32_t off = uint32_t(rel % kMmioBarStride);
    std::lock_guard<std::mutex> lk(g_pci_mutex);
    if (handle >= g_pci.size() || b >= 6) return false;
    const host::PciModel& m = g_pci[handle];
    // The whole access must fit, not just its first byte. With a BAR of 0x100 bytes, offset 0xFE
    // passes at width 2 (0x100) and fails at width 4 (0x102). The 64-bit sum cannot wrap.
    if (uint64_t(off) + uint64_t(width) > m.bar_bytes[b]) return false;
    if (read) {
        // Checked here because calling an empty std::function would throw; the caller sees the
        // same failure as for an unmapped address.
        if (!m.bar_read) return false;
        *read = m.bar_read;
    }
    if (write) {
        if (!m.bar_write) return false;
        *write = m.bar_write;
    }
    *bar = b;
    *offset = off;
    return true;
}
}  // namespace

void setTimeScale(uint32_t scale);
void setHeapLimit(size_t bytes);
void setConsole(const std::string& log_path, bool to_stdout);

}  // namespace host::detail

namespace host {

void kernelInit(const KernelOptions& options) {
    detail::setConsole(options.console_log, options.console_to_stdout);
    detail::setHeapLimit(options.heap_limit);
    detail::setTimeScale(options.time_scale);
}

int registerPci(PciModel model) {
    // The handle is the size before the push, so reading it and pushing must stay under one lock,
    // or two callers could get the same handle and windows.
    std::lock_guard<std::mutex> lk(detail::g_pci_mutex);
    int handle = int(detail::g_pci.size());
    // Only BARs with a size get a window; the others keep the address the caller's model came
    // with.
    for (int b = 0; b < 6; ++b)
        if (model.bar_bytes[b])
            model.bars[b] = kMmioBase + uintptr_t(handle) * kMmioHandleStride +
                            uintptr_t(b) * kMmioBarStride;
    // A vector of -1 asks for a default derived from the handle, so two devices that both ask get
    // different vectors. Any other value is kept.
    if (model.vector == -1) model.vector = kPciVectorBase + handle;
    detail::g_pci.push_back(std::move(model));
    return handle;
}

void unregisterPci(int handle) {
    std::lock_guard<std::mutex> lk(detail::g_pci_mutex);
    if (handle < 0 || size_t(handle) >= detail::g_pci.size()) return;
    // The slot stays so that later handles keep their windows; it answers like no device.
    detail::g_pci[size_t(handle)] = PciModel{};
}

void attachPrinter(PrinterPort port) {
    std::lock_guard<std::mutex> lk(detail::g_printer_mutex);
    detail::g_printer = std::move(port);
}

void detachPrinter() {
    // Replacing the port drops its callbacks and memory pointer together, so a later call sees
    // either the whole port or none of it.
    std::lock_guard<std::mutex> lk(detail::g_printer_mutex);
    detail::g_printer = PrinterPort{};
}

void setCardHalt(std::function<void(uint32_t code)> halt) {
    std::lock_guard<std::mutex> lk(detail::g_printer_mutex);
    detail::g_card_halt = std::move(halt);
}

void setCardRestart(std::function<void()> restart) {
    std::lock_guard<std::mutex> lk(detail::g_printer_mutex);
    detail::g_card_restart = std::move(restart);
}

void interruptCard() {
    OrselBpTaskWakeup wakeup;
    {
        std::lock_guard<std::mutex> lk(detail::g_printer_mutex);
        wakeup = detail::g_bp_wakeup;
    }
    // Called unlocked, so the wakeup may itself register another one. Before the module registers
    // a wakeup, an interrupt is dropped and not remembered.
    if (wakeup) wakeup();
}

}  // namespace host

extern "C" {

int host_pci_find(uint32_t vendor, uint32_t device) {
    HOST_CALL();
    using namespace host::detail;
    std::lock_guard<std::mutex> lk(g_pci_mutex);
    // The lowest handle wins, so a second device with the same vendor and device numbers is not
    // found this way.
    for (size_t i = 0; i < g_pci.size(); ++i)
        if (g_pci[i].vendor == vendor && g_pci[i].device == device) return int(i);
    return -1;
}

uintptr_t host_pci_mapped_base(int handle, int bar) {
    HOST_CALL();
    using namespace host::detail;
    std::lock_guard<std::mutex> lk(g_pci_mutex);
    const host::PciModel* m = pciAt(handle);
    return (m && bar >= 0 && bar < 6) ? m->bars[bar] : 0;
}

uint32_t host_pci_config_read(int handle, int offset, int width) {
    HOST_CALL();
    using namespace host::detail;
    std::function<uint32_t(int, int)> read;
    {
        std::lock_guard<std::mutex> lk(g_pci_mutex);
        const host::PciModel* m = pciAt(handle);
        // All ones is what a PCI read returns when no device answers, so code that probes for
        // devices sees an empty slot.
        if (!m || !m->config_read) return 0xFFFFFFFFu;
        read = m->config_read;
    }
    return read(offset, width);
}

void host_pci_config_write(int handle, int offset, int width, uint32_t value) {
    HOST_CALL();
    using namespace host::detail;
    std::function<void(int, int, uint32_t)> write;
    {
        std::lock_guard<std::mutex> lk(g_pci_mutex);
        const host::PciModel* m = pciAt(handle);
        if (!m || !m->config_write) return;
        write = m->config_write;
    }
    write(offset, width, value);
}

int host_pci_vector(int handle) {
    HOST_CALL();
    using namespace host::detail;
    std::lock_guard<std::mutex> lk(g_pci_mutex);
    const host::PciModel* m = pciAt(handle);
    return m ? m->vector : -1;
}

uint32_t host_reg_read(uintptr_t address, int width) {
    HOST_CALL();
    using namespace host::detail;
    std::function<uint32_t(int, uint32_t, int)> read;
    int bar = 0;
    uint32_t offset = 0;
    // The width is checked in decodeWindow too, so an access of 3 or 8 bytes reads as all ones,
    // and host_reg_write drops it.
    if (!decodeWindow(address, width, &read, nullptr, &bar, &offset)) return 0xFFFFFFFFu;
    return read(bar, offset, width);
}

void host_reg_write(uintptr_t address, int width, uint32_t value) {
    HOST_CALL();
    using namespace host::detail;
    std::function<void(int, uint32_t, int, uint32_t)> write;
    int bar = 0;
    uint32_t offset = 0;
    if (!decodeWindow(address, width, nullptr, &write, &bar, &offset)) return;
    write(bar, offset, width, value);
}

void* OrselCrbPtr(void) {
    HOST_CALL();
    using namespace host::detail;
    std::function<void*()> crb;
    {
        std::lock_guard<std::mutex> lk(g_printer_mutex);
        crb = g_printer.crb;
    }
    return crb ? crb() : nullptr;
}

void OrselCrbReady(void) {
    HOST_CALL();
    using namespace host::detail;
    std::function<void()> ready;
    {
        std::lock_guard<std::mutex> lk(g_printer_mutex);
        ready = g_printer.crb_ready;
    }
    if (ready) ready();
}

void OrselRegisterInterruptBpTask(OrselBpTaskWakeup wakeup) {
    HOST_CALL();
    std::lock_guard<std::mutex> lk(host::detail::g_printer_mutex);
    host::detail::g_bp_wakeup = wakeup;
}

void OrselIiiIsr(void) {
    HOST_CALL();
    using namespace host::detail;
    std::function<void()> irq;
    {
        std::lock_guard<std::mutex> lk(g_printer_mutex);
        // The copy also keeps the callback's captured state alive if the printer is detached while
        // it runs.
        irq = g_printer.card_interrupt;
    }
    if (irq) irq();
}

void* host_printer_mem(uint32_t address, uint32_t length) {
    HOST_CALL();
    using namespace host::detail;
    std::lock_guard<std::mutex> lk(g_printer_mutex);
    // Must come before the subtraction below, which would wrap for an address under the start of
    // the memory.
    if (!g_printer.memory || address < g_printer.memory_address) return nullptr;
    uint64_t offset = uint64_t(address) - g_printer.memory_address;
    // 64-bit arithmetic keeps a large length from wrapping past the check. With 0x1000 bytes of
    // memory, offset 0xF00 and length 0x100 just fit, while length 0x101 gives null.
    if (offset + length > g_printer.memory_bytes) return nullptr;
    return g_printer.memory + offset;
}

void host_card_halt(uint32_t code) {
    HOST_CALL();
    using namespace host::detail;
    char line[64];
    // The longest line is 35 characters, so it always fits and n is the true length to write.
    int n = snprintf(line, sizeof line, "host: card halted, code 0x%x\n", unsigned(code));
    // Written before the callback, so the code is on the console even if the callback does not
    // return.
    host::consoleWrite(line, size_t(n));
    std::function<void(uint32_t)> halt;
    {
        std::lock_guard<std::mutex> lk(g_printer_mutex);
        halt = g_card_halt;
    }
    if (halt) halt(code);
}

void host_card_restart(void) {
    HOST_CALL();
    using namespace host::detail;
    std::function<void()> restart;
    {
        std::lock_guard<std::mutex> lk(g_printer_mutex);
        restart = g_card_restart;
    }
    static const char kLine[] = "host: card restart requested\n";
    // The size leaves out the terminating zero.
    host::consoleWrite(kLine, sizeof kLine - 1);
    if (restart) restart();
}

}  // extern "C"
