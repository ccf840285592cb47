// The kernel components of the start-up, by phase.
#include "config/cardcfg/cardcfg.h"
#include "ipconfig/ipconfig.h"
#include "netif/netif.h"
#include "startup/startup.h"
#include "printerlink/printerlink.h"

namespace {

enum { kBpfDevices = 7, kBpfUnits = 1, kBpfBuffer = 4096 };
void* bpfDevs[kBpfDevices];

bool inPhase(int phase, int own) { return phase == 0 || phase == own; }

int createBpfDevices() {
    int n = 0;
    auto keep = [&n](void* device) {
        bpfDevs[n++] = device;
        return device != nullptr;
    };
    zjTraceStep("bpf", 1, "vxwCreateBootpBpfDevice");
    if (!keep(vxwCreateBootpBpfDevice("/bpf/bootp"))) return -1;
    zjTraceStep("bpf", 2, "vxwCreateRarpDevice");
    if (!keep(vxwCreateRarpDevice(nullptr))) return -1;
    zjTraceStep("bpf", 3, "vxwCreateDhcpBpfDevice");
    if (!keep(vxwCreateDhcpBpfDevice("/bpf/dhcpc"))) return -1;
    zjTraceStep("bpf", 4, "vxwCreateArpBpfDevice");
    if (!keep(vxwCreateArpBpfDevice("/bpf/autoip-arp"))) return -1;
    zjTraceStep("bpf", 5, "vxwCreateBpfDevice");
    if (!keep(vxwCreateBpfDevice("/bpf/def_arp_only", kBpfUnits, kBpfBuffer))) return -1;
    zjTraceStep("bpf", 6, "vxwCreateBpfDevice");
    if (!keep(vxwCreateBpfDevice("/bpf/all_ip", kBpfUnits, kBpfBuffer))) return -1;
    zjTraceStep("bpf", 7, "vxwCreateArpBpfDevice");
    if (!keep(vxwCreateArpBpfDevice("/bpf/arp"))) return -1;
    return 0;
}

}  // namespace

extern "C" int startKernelComponents(int phase) {
    if (inPhase(phase, 7)) {
        zjTraceStep("phase", phase, "createBrMemObjects");
        createBrMemObjects();
    }
    if (inPhase(phase, 1)) {
        zjTraceStep("phase", phase, "hlioInit");
        hlioInit();
    }
    if (inPhase(phase, 4)) {
        zjTraceStep("phase", phase, "usrNetInit");
        if (usrNetInit(0) == -1) return -1;
    }
    if (inPhase(phase, 6)) {
        zjTraceStep("phase", phase, "usrFacilitiesInit");
        if (usrFacilitiesInit() == -1) return -1;
    }
    if (inPhase(phase, 5) && createBpfDevices() != 0) return -1;
    return 0;
}
