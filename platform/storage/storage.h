// The file-service channel to the host, the persistent partitions and images, the NVRAM areas
// and the card's manufacturing record.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/seam/module_entry.h"
#include "platform/ezj/ezj.h"

extern "C" {

// ---- the channel ----
struct KifAppContext {
    EzjSem* semKifAppReady;      // the file service waits for a request
    EzjSem* semKifAppReq;        // a request has been posted
    EzjSem* semKifAppResp;       // the request has been carried out
    volatile uint32_t* mailbox;  // the file service's mailbox word
    uintptr_t kernelMsgAddr;     // its physical address; 0 while no file service waits
    int processId;               // the file service's task
};
extern KifAppContext kifAppContext;

void kifAppSetMapping(uint32_t appBase);   // host command 3
int kifAppServe(void* mailbox);    // host command 5: the file service waits for a request
int kifAppReply(void);             // host command 6: the request has been carried out
int kifAppRequest(uint32_t* request);
// A heap address as the file service sees it; 0 for null or an address outside the heap.
uint32_t kifAppTranslate(const void* p, size_t length);

int zjiAppOpen(const char* name, int flags, int mode);
int zjiAppClose(int fd);
int zjiAppIoctl(int fd, int command, void* argument);
int zjiAppRead(int fd, void* buffer, int count);
int zjiAppWrite(int fd, const void* buffer, int count);
int zjiAppSeek(int fd, int offset, int origin);

// ---- partitions and images ----
enum {
    ZJI_PAGE_SIZE = 512,
    ZJI_SECTOR_SIZE = 65536,
    ZJI_IMAGE_MAIN = 1,     // the full module
    ZJI_IMAGE_SMALL = 2,    // the reduced module; read as the language-pack file
    ZJI_IMAGE_MAIN_STAGE = 3,    // a download's main image until it is committed
    ZJI_IMAGE_SMALL_STAGE = 4,   // a download's reduced image until it is committed
};
int ezjPersistentStorageGetNumSectors(void);
int ezjPersistentStorageGetPageSize(void);
int ezjPersistentStorageGetSectorSize(void);
int ezjPersistentStorageRead(int sector, uint32_t offset, void* buffer, uint32_t count);
int ezjPersistentStorageWrite(int sector, uint32_t offset, const void* buffer, uint32_t count);
int ezjPersistentStorageErase(int sector);
int ezjImageGetPageSize(void);
int ezjImageRead(int image, uint32_t offset, void* buffer, uint32_t count);
int ezjImageWrite(int image, uint32_t offset, const void* buffer, uint32_t count);
int ezjImageErase(int image);

// ---- NVRAM ----
int ezjMfgInfoRead(uint32_t offset, void* buffer, uint32_t count);
int ezjMfgInfoWrite(uint32_t offset, const void* buffer, uint32_t count);
int ezjEngineNvramRead(uint32_t offset, void* buffer, uint32_t count);
int ezjEngineNvramWrite(uint32_t offset, const void* buffer, uint32_t count);
int ezjEngineNvramWriteImmediate(uint32_t offset, const void* buffer, uint32_t count);

// ---- manufacturing record ----
enum { MFG_RECORD_SIZE = 1280, MFG_SEED_SIZE = 1024 };
extern uint8_t g_mfginfo[MFG_RECORD_SIZE];
extern int g_mfginfo_valid;
int mfginfoInit(void);
int zjiReadNvram(void* buffer, int length, int offset);
int zjiWriteNvram(const void* buffer, int length, int offset);

int mfgRepairedCountGet(void* buffer);
int mfgId2Get(void* buffer);
int mfgRepairedDateGet(void* buffer);
int mfgDateGet(void* buffer);
int mfginfoGetMacAddr(void* buffer);
int zjiGetRepairedCount(void* buffer, int length);
int zjiGetManufactureId2(void* buffer, int length);
int zjiGetRepairedDate(void* buffer, int length);
int zjiGetCardInfo(void* buffer, int length);
int zjiGetManDate(void* buffer, int length);
int zjiGetConfigVersion(void* buffer, int length);
int zjiGetFwVersion(void* buffer, int length);
int zjiGetCardId(void* buffer, int length);
int zjiGetConfigDate(void* buffer, int length);
int zjiSetConfigDate(const void* buffer, int length);
int zjiGetFwDate(void* buffer, int length);
int zjiSetFwDate(const void* buffer, int length);
int zjiGetZjiNumber(void* buffer, int length);
int zjiSetZjiNumber(const void* buffer, int length);
int zjiGetManufactureId(void* buffer, int length);
int zjiGetLayoutVersion(void* buffer, int length);
int sysGetRandomSeed(void* buffer);
int zjiSyncDates(void);
int zjiCompareDates(void);
void zjiBspNvramInit(void);

// ---- board support over the partitions ----
int sysFLASHPageSize(void);
int sysFLASHSectorSize(void);
int sysFLASHSize(void);
uint32_t sysFLASHSectorAddr(uint32_t address);
int sysNOVRAMType(void);
int sysNOVRAMNumSectors(void);
int sysNOVRAMSectorSize(void);
uint32_t sysNOVRAMSectorBase(void);
int sysFLASHRead(uint32_t address, void* buffer, uint32_t count);
int sysFLASHWrite(uint32_t address, const void* buffer, uint32_t count);
int sysFLASHSectorErase(uint32_t address);
int sysFLASHCIWrite(const void* buffer, uint32_t count);
int sysFLASHSSWrite(const void* buffer, uint32_t count);
extern int sector0_dirty;
extern int sector1_dirty;
enum { SYS_EEPROM_SIZE = 2048 };   // bytes of the EEPROM when the board has one
int sysEEPROMInit(void);
int sysEEPROMRead(uint32_t offset, void* buffer, uint32_t count);
int sysEEPROMWrite(uint32_t offset, const void* buffer, uint32_t count);
int sysBootBlockRev(void);
void sysGetMfgInfo(void);
void sysGetMfgId(void);
void sysGetMfgDate(void);
void sysGetMfgRepairDate(void);
void sysGetMfgRepairCount(void);
void sysPartitionSearch(void);

}  // extern "C"
