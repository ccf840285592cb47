// The integrated Ethernet MAC ("UMAC") of the card's ASIC and the MII PHY on its management
// bus, as the driver programs them and the board model behaves. Constants only.
// Part of the host seam: included by the driver (netif/zkmac) and the board model (host/nic/zkmac).
//
// Every register is a 32-bit little-endian word (8- and 16-bit accesses reach its low bytes).
//
// BAR0, PCI-interface block (0x100 bytes)
//   +0x00 ID         revision << 16 | device identifier (read only)
//   +0x04 CONTROL    0x01 interrupt output, 0x02 bus-master read, 0x04 bus-master write,
//                    0x08 burst. DMA needs 0x06; the PCI line is driven only with 0x01.
//   +0x08 STATUS     0x01 interrupt pending (read only), 0x02 master abort: a bus-master
//                    transfer outside the card's memory (write 1 to clear). Writing back the
//                    value read is the "PCI acknowledge" at the end of an interrupt.
// BAR1, ASIC configuration block (0x1000 bytes); configuration word n at +4n
//   word 3 (+0x0C)   bit 0: UMAC held in reset (set at power-up)
//   word 4 (+0x10)   bit 0: UMAC clock enable (clear at power-up)
//   word 5 (+0x14)   bit 0: LED 1 (the link LED) lit
//   The MAC moves no frame while held in reset or without its clock.
// BAR1 + 0x1000, interrupt block
//   +0x00 ENABLE     sources: 0x040000 MAC transmit, 0x080000 MAC receive, 0x100000 PHY,
//                    0x200000 MAC error (overrun, PCI error)
//   +0x04 SOURCES    sources pending (read only): the MAC's INT_STATUS & INT_MASK by group
//   +0x0C ROUTE      sources routed to the PCI line (same bits). PCI line =
//                    CONTROL.0 and (SOURCES & ENABLE & ROUTE) != 0.
//   +0x10 CSUM_MARK  8 when every receive descriptor carries the frame's checksum word
// BAR1 + 0x3000, MAC block
//   +0x00 STATUS     0x80 receive overrun (a frame found no free descriptor), 0x02 receiver
//                    on, 0x01 transmitter on (read only)
//   +0x04 COMMAND    0x01 transmit channel on, 0x02 receive channel on
//   +0x08 TX_POLL    any write: send what the transmit ring holds
//   +0x0C OVR_ACK    writing 0x80 clears STATUS 0x80
//   +0x10 RX_RING    bus address of the receive ring; +0x14 TX_RING the transmit ring.
//                    Writing a ring address sets the MAC's index of that ring to 0.
//   +0x18 RING_SIZE  descriptors in the receive ring (bits 15-0) and transmit ring (31-16)
//   +0x20 ADDR_LO    station address bytes 0-3 (byte 0 in bits 7-0); +0x24 ADDR_HI bytes 4-5
//   +0x28 HASH_LO    multicast filter bits 0-31, +0x2C HASH_HI bits 32-63; a group address
//                    selects the bit given by bits 31-26 of its big-endian CRC-32
//                    (polynomial 0x04C11DB7, initial all ones, no final inversion)
//   +0x30 INT_STATUS write 1 to clear: 0x01 transmit done, 0x02 transmit error, 0x04 receive
//                    done, 0x08 PHY interrupt (LINK_INT non-zero), 0x10 no receive
//                    descriptor, 0x20 PCI error (master abort)
//   +0x34 INT_MASK   same bits
//   +0x38 RX_FILTER  0x01 every frame, 0x02 every group frame, 0x04 broadcast, 0x08 group
//                    frames by the hash, 0x10 own address
//   +0x44 MAC_CONFIG 0x01 full duplex, 0x02 100 Mb/s, 0x04 1000 Mb/s, 0x100 MAC loopback
//                    (transmitted frames come back to the receiver, none reaches the wire),
//                    0x400 transmit padding (frames shorter than 60 bytes go out padded)
//   +0x48 PAUSE      0x01 obey received pause frames, 0x02 send pause frames
//   +0x4C MDIO_CMD   bits 4-0 PHY register, 9-5 PHY address, 0x400 write, 0x800 read,
//                    0x8000 busy (a transfer completes before the next register access)
//   +0x50 MDIO_DATA  16 bits; an address where no PHY answers reads 0xFFFF
//   +0x88 LINK_INT   0x04 the PHY signalled a link change; reading clears it
//
// Descriptors: 16 bytes, four little-endian words, ring entry n at ring + 16n.
//   Receive  w0 bit 31 owned by the MAC; status bits 15-0: 0x2000 CRC error, 0x1000 length
//               error (longer than 1518 bytes without FCS, or than the buffer: nothing is
//               stored past the buffer), 0x0800 receive FIFO overrun, 0x0080 alignment error,
//               bits 10-8 address class (0x400 own address, 0x500 group, 0x600 broadcast,
//               0x700 accepted as promiscuous)
//            w1 bits 31-16 buffer size (driver), bits 15-0 length with the 4-byte FCS (MAC)
//            w2 buffer bus address
//            w3 with CSUM_MARK 8: 16-bit ones'-complement sum of the frame from byte 14 to
//               its end (FCS excluded), else 0
//   Transmit w0 bit 31 owned by the MAC; status bits 15-0 written back: 0x4000 aborted,
//               0x2000 excessive collisions (with 0x4000), 0x1000 one collision, 0x0800 more
//               than one collision, 0x0400 late collision, 0x0200 lost carrier, 0x0100 sent,
//               bits 3-0 collision count
//            w1 bits 15-0 frame length without FCS (a length of 0 or over 1518 is aborted)
//            w2 buffer bus address; w3 0
//
// PHY: standard MII registers
//   0 BMCR   0x8000 reset, 0x4000 loopback, 0x2000 100 Mb/s, 0x1000 auto-negotiation,
//            0x0800 power down, 0x0200 restart auto-negotiation, 0x0100 full duplex,
//            0x0040 1000 Mb/s
//   1 BMSR   0x7800 10/100 abilities, 0x0100 extended status, 0x0020 auto-negotiation
//            complete, 0x0008 can auto-negotiate, 0x0004 link (latched low), 0x0001
//   2 identifier; 3 part << 4 | revision
//   4 ANAR / 5 ANLPAR  0x0020 10 half, 0x0040 10 full, 0x0080 100 half, 0x0100 100 full,
//            0x0400 pause, 0x0800 asymmetric pause, selector 0x0001
//   9 1000BASE-T control (0x0200 advertise 1000 full), 10 its status (0x0800 partner 1000
//            full), 15 extended status (0x2000 1000BASE-T full) on gigabit-capable parts
//   0x18 auxiliary control/status: 0x0002 link, as it is now
//   0x1A interrupt status (0x0002 link change; reading clears), 0x1B interrupt mask
//        (0x0002 lets a link change reach LINK_INT), 0x1F test register
//   0x1C auxiliary status summary: 0x8000 auto-negotiation complete, 0x0004 link,
//        bits 4-3 speed (0 10, 1 100, 2 1000 Mb/s), 0x0001 full duplex, 0x0100 receive
//        pause, 0x0200 transmit pause (as resolved)
#pragma once

#include <cstdint>

namespace zkhw {

inline constexpr uint32_t kBar0Bytes = 0x100;
inline constexpr uint32_t kBar1Bytes = 0x4000;

// BAR0
inline constexpr uint32_t kPciId = 0x00, kPciControl = 0x04, kPciStatus = 0x08;
inline constexpr uint32_t kPciCtlIntOut = 0x01, kPciCtlMasterRead = 0x02,
                          kPciCtlMasterWrite = 0x04, kPciCtlBurst = 0x08;
inline constexpr uint32_t kPciStaPending = 0x01, kPciStaMasterAbort = 0x02;

// BAR1 configuration words
inline constexpr uint32_t kCfgWord3 = 0x0C, kCfgWord4 = 0x10, kCfgWord5 = 0x14;
inline constexpr uint32_t kCfg3Reset = 0x01, kCfg4Clock = 0x01, kCfg5Led1 = 0x01;

// BAR1 interrupt block
inline constexpr uint32_t kIntBlock = 0x1000;
inline constexpr uint32_t kIntEnable = 0x00, kIntSources = 0x04, kIntRoute = 0x0C,
                          kIntCsumMark = 0x10;
inline constexpr uint32_t kSrcTx = 0x040000, kSrcRx = 0x080000, kSrcPhy = 0x100000,
                          kSrcError = 0x200000;
inline constexpr uint32_t kSrcUmac = kSrcTx | kSrcRx | kSrcPhy | kSrcError;   // 0x3C0000
inline constexpr uint32_t kCsumMarkOn = 8;

// BAR1 MAC block
inline constexpr uint32_t kMacBlock = 0x3000;
inline constexpr uint32_t kMacStatus = 0x00, kMacCommand = 0x04, kMacTxPoll = 0x08,
                          kMacOvrAck = 0x0C, kMacRxRing = 0x10, kMacTxRing = 0x14,
                          kMacRingSize = 0x18, kMacAddrLo = 0x20, kMacAddrHi = 0x24,
                          kMacHashLo = 0x28, kMacHashHi = 0x2C, kMacIntStatus = 0x30,
                          kMacIntMask = 0x34, kMacRxFilter = 0x38, kMacConfig = 0x44,
                          kMacPause = 0x48, kMacMdioCmd = 0x4C, kMacMdioData = 0x50,
                          kMacLinkInt = 0x88;
inline constexpr uint32_t kStaOverrun = 0x80, kStaRxOn = 0x02, kStaTxOn = 0x01;
inline constexpr uint32_t kCmdTx = 0x01, kCmdRx = 0x02;
inline constexpr uint32_t kIntTxDone = 0x01, kIntTxError = 0x02, kIntRxDone = 0x04,
                          kIntPhy = 0x08, kIntRxNoDesc = 0x10, kIntPciError = 0x20;
inline constexpr uint32_t kIntAll = 0x3F;
inline constexpr uint32_t kFltPromisc = 0x01, kFltAllMulti = 0x02, kFltBroadcast = 0x04,
                          kFltHash = 0x08, kFltOwn = 0x10;
inline constexpr uint32_t kCfgFullDuplex = 0x01, kCfg100 = 0x02, kCfg1000 = 0x04,
                          kCfgLoopback = 0x100, kCfgTxPad = 0x400;
inline constexpr uint32_t kPauseRx = 0x01, kPauseTx = 0x02;
inline constexpr uint32_t kMdioRegShift = 0, kMdioAddrShift = 5, kMdioWrite = 0x400,
                          kMdioRead = 0x800, kMdioBusy = 0x8000;
inline constexpr uint32_t kLinkIntChange = 0x04;

// Descriptors
inline constexpr uint32_t kDescBytes = 16;
inline constexpr uint32_t kDescOwn = 0x80000000u;
inline constexpr uint32_t kRxCrcError = 0x2000, kRxLengthError = 0x1000,
                          kRxFifoOverrun = 0x0800, kRxAlignError = 0x0080;
inline constexpr uint32_t kRxErrors = 0x3880;
inline constexpr uint32_t kRxClassMask = 0x0700, kRxClassOwn = 0x0400,
                          kRxClassMulticast = 0x0500, kRxClassBroadcast = 0x0600,
                          kRxClassPromisc = 0x0700;
inline constexpr uint32_t kTxAborted = 0x4000, kTxExcessive = 0x2000, kTxOneCollision = 0x1000,
                          kTxMultiCollision = 0x0800, kTxLateCollision = 0x0400,
                          kTxLostCarrier = 0x0200, kTxSent = 0x0100, kTxCollisionMask = 0x000F;
inline constexpr uint32_t kTxErrorBits = 0x4600;   // counted as transmit errors
inline constexpr uint32_t kMaxFrame = 1518;        // without FCS
inline constexpr uint32_t kMinFrame = 60;
inline constexpr uint32_t kFcsBytes = 4;

// PHY registers
inline constexpr uint8_t kMiiBmcr = 0, kMiiBmsr = 1, kMiiId = 2, kMiiPart = 3, kMiiAnar = 4,
                         kMiiAnlpar = 5, kMiiGigCtl = 9, kMiiGigSta = 10, kMiiExtSta = 15,
                         kMiiAuxCtl = 0x18, kMiiIntSta = 0x1A, kMiiIntMask = 0x1B,
                         kMiiAuxSta = 0x1C, kMiiTest = 0x1F;
inline constexpr uint16_t kBmcrReset = 0x8000, kBmcrLoopback = 0x4000, kBmcr100 = 0x2000,
                          kBmcrAutoNeg = 0x1000, kBmcrPowerDown = 0x0800,
                          kBmcrRestartAn = 0x0200, kBmcrFullDuplex = 0x0100, kBmcr1000 = 0x0040;
inline constexpr uint16_t kBmsrAbilities = 0x7800, kBmsrExtStatus = 0x0100,
                          kBmsrAnComplete = 0x0020, kBmsrAnAble = 0x0008, kBmsrLink = 0x0004,
                          kBmsrExtCap = 0x0001;
inline constexpr uint16_t kAn10Half = 0x0020, kAn10Full = 0x0040, kAn100Half = 0x0080,
                          kAn100Full = 0x0100, kAnPause = 0x0400, kAnAsymPause = 0x0800,
                          kAnSelector = 0x0001;
inline constexpr uint16_t kGigCtlAdv1000Full = 0x0200, kGigStaPartner1000Full = 0x0800,
                          kExtSta1000Full = 0x2000;
inline constexpr uint16_t kAuxCtlLink = 0x0002;
inline constexpr uint16_t kPhyIntLink = 0x0002;
inline constexpr uint16_t kAuxStaAnDone = 0x8000, kAuxStaLink = 0x0004,
                          kAuxStaSpeedMask = 0x0018, kAuxStaSpeed10 = 0x0000,
                          kAuxStaSpeed100 = 0x0008, kAuxStaSpeed1000 = 0x0010,
                          kAuxStaFull = 0x0001, kAuxStaRxPause = 0x0100,
                          kAuxStaTxPause = 0x0200;

}  // namespace zkhw
