// Register offsets and bits of the RTL8139C+ register window and its C+ descriptors, as the
// model implements them. Private to host/nic/rtl8139/ and its tests.
#pragma once

#include <cstdint>

namespace host::nic::rtl {

enum Reg : uint32_t {
    kIdr0 = 0x00, kMar0 = 0x08, kTnpds = 0x20, kChipCmd = 0x37, kIntrMask = 0x3C,
    kIntrStatus = 0x3E, kTxConfig = 0x40, kRxConfig = 0x44, kRxMissed = 0x4C, kCfg9346 = 0x50,
    kMediaStatus = 0x58, kBmcr = 0x62, kBmsr = 0x64, kAnar = 0x66, kAnlpar = 0x68,
    kCscr = 0x74, kTpPoll = 0xD9, kRxMaxSize = 0xDA, kCPlusCmd = 0xE0, kRdsar = 0xE4,
};

// ChipCmd
inline constexpr uint8_t kCmdReset = 0x10, kCmdRxEnable = 0x08, kCmdTxEnable = 0x04;
inline constexpr uint8_t kCmdRxBufEmpty = 0x01;
// IntrStatus / IntrMask
inline constexpr uint16_t kIntRxOk = 0x0001, kIntRxErr = 0x0002, kIntTxOk = 0x0004,
                          kIntTxErr = 0x0008, kIntRxNoDesc = 0x0010, kIntLinkChg = 0x0020,
                          kIntSysErr = 0x8000;
// TxConfig
inline constexpr uint32_t kTxVersionMask = 0x7EC00000u;   // hardware version bits, read only
inline constexpr uint32_t kTxLoopback = 0x00060000u;
// RxConfig
inline constexpr uint32_t kRxAllPhys = 0x01, kRxOwnPhys = 0x02, kRxMulticast = 0x04,
                          kRxBroadcast = 0x08;
// TPPoll
inline constexpr uint8_t kPollNormal = 0x40;
// CPlusCmd
inline constexpr uint16_t kCpRxChecksum = 0x0020;
// MediaStatus
inline constexpr uint8_t kMsSpeed10 = 0x08, kMsLinkFail = 0x04;
// PHY: BMCR, BMSR, ANAR / ANLPAR
inline constexpr uint16_t kBmcrReset = 0x8000, kBmcrSpeed100 = 0x2000, kBmcrAnEnable = 0x1000,
                          kBmcrAnRestart = 0x0200, kBmcrFullDuplex = 0x0100;
inline constexpr uint16_t kBmcrAfterReset = kBmcrSpeed100 | kBmcrAnEnable | kBmcrFullDuplex;
inline constexpr uint16_t kBmsrAbilities = 0x7809;   // 10/100 half/full, extended registers
inline constexpr uint16_t kBmsrAnAbility = 0x0008, kBmsrLink = 0x0004, kBmsrAnDone = 0x0020;
inline constexpr uint16_t kAn100Full = 0x0100, kAn100Half = 0x0080, kAn10Full = 0x0040,
                          kAn10Half = 0x0020;
inline constexpr uint16_t kPartnerAbility = 0x45E1;   // the link partner: everything, ack

// Descriptor word 0, both rings
inline constexpr uint32_t kDescOwn = 1u << 31, kDescEor = 1u << 30, kDescFs = 1u << 29,
                          kDescLs = 1u << 28;
inline constexpr uint32_t kDescLenMask = 0x1FFF;
// Receive descriptor
inline constexpr uint32_t kRxAlignErr = 1u << 27, kRxMcast = 1u << 26, kRxPhysMatch = 1u << 25,
                          kRxBcast = 1u << 24, kRxCrcErr = 1u << 18;
// Transmit descriptor: the offload requests and the completion status
inline constexpr uint32_t kTxLargeSend = 1u << 27, kTxMssShift = 16, kTxMssMask = 0x7FF;
inline constexpr uint32_t kTxLargeLenMask = 0xFFFF;   // frame length of a large send
inline constexpr uint32_t kTxIpCs = 1u << 18, kTxUdpCs = 1u << 17, kTxTcpCs = 1u << 16;
inline constexpr uint32_t kTxErrSummary = 1u << 23, kTxExcessColl = 1u << 20;
inline constexpr uint32_t kTxCollShift = 16;

inline constexpr uint32_t kDescBytes = 16;
inline constexpr uint32_t kMaxRing = 1024;   // the chip wraps at the end-of-ring bit at the latest here
inline constexpr uint32_t kFcsBytes = 4;
inline constexpr uint32_t kMaxLinkFrame = 1519;   // the oversize fault's frame length

}  // namespace host::nic::rtl
