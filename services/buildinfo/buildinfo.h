// Build identification, the code-partition header, the fixed boot parameters and the start-up
// status table.
// Included by the platform services, the subsystems and start-up; config/ and the floors
// below never include it.
#pragma once

#include <cstddef>
#include <cstdint>

// The maker's enterprise number: the arc of the card's private MIB (1.3.6.1.4.1.N) and the
// enterprise of its DHCPv6 DUID.
constexpr uint32_t kVendorEnterpriseNumber = 64999;

extern "C" {

// ---- build information ----
enum {
    cKeyBuildInfoDate = 0x18420001,
    cKeyBuildInfoTime = 0x18420002,
    cKeyBuildInfoView = 0x18420003,
    cKeyBuildInfoOptions = 0x18420004,
    cKeyBuildInfoComment = 0x18420005,
    cKeyBuildRevision = 0x18090014,
};

// The code-partition header: 240 bytes of read-only data.
struct CodePartitionHeader {
    uint32_t magic[3];          // 0x01234567, 0xFEDCBA98, 0xBB448822
    uint32_t headerSize;        // 0xF0
    char version[16];           // "V.44.00"
    char product[64];
    char build[64];
    const CodePartitionHeader* self;
    const void* codeStart;
    uint8_t reserved[64];
};
static_assert(sizeof(CodePartitionHeader) == 0xF0);
extern const CodePartitionHeader codePartitionHeader;

int init_build_info(void);
void print_build_info(void);
const char* get_build_view(void);
const char* get_build_date(void);      // "MM/DD/YYYY"
const char* get_build_time(void);      // "HH:MM:SS"
const char* get_build_options(void);
const char* get_build_comment(void);
// The get callback of the build-information keys.
int getBuildInfoString(void* context, void* buffer, uint32_t key, uint32_t length,
                       uint32_t index);
int isTolvaneFw(void);

// ---- boot parameters ----
enum { BOOT_FIELD_LEN = 80, BOOT_ADDR_LEN = 30, BOOT_FILE_LEN = 160 };
struct BOOT_PARAMS {
    char bootDev[BOOT_FIELD_LEN];
    char hostName[BOOT_FIELD_LEN];
    char targetName[BOOT_FIELD_LEN];
    char ead[BOOT_ADDR_LEN];
    char bad[BOOT_ADDR_LEN];
    char had[BOOT_ADDR_LEN];
    char gad[BOOT_ADDR_LEN];
    char bootFile[BOOT_FILE_LEN];
    char startupScript[BOOT_FILE_LEN];
    char usr[BOOT_FIELD_LEN];
    char passwd[BOOT_FIELD_LEN];
    char other[BOOT_FIELD_LEN];
    int procNum;
    int flags;
    int unitNum;
};
// Fills the record with the card's fixed values; the boot line is not parsed. Returns the
// end of the boot line.
const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* params);
void bootParamsErrorPrint(const char* bootString, const char* pError);
typedef void (*RebootHook)(int startType);
int rebootHookAdd(RebootHook hook);
void reboot(int startType);

// ---- start-up status table: 4 groups of 4 entries, three values each ----
enum { WS_GROUPS = 4, WS_ENTRIES = 4, WS_SLOTS = 3, WS_NOT_FOUND = 9 };
void ws_status_init(void);
void ws_set_status(uint32_t id, int group, int slot, int value, const char* text);
int ws_get_status(uint32_t id, int group, char* buffer, size_t size);
void ws_clear_status(uint32_t id, int group);

}  // extern "C"
