// The controller's checksum engine: the IPv4, TCP and UDP checks of a received frame (the
// status bits of the receive descriptor) and the checksums it fills into a frame to send.
// Private to host/nic/rtl8139/ and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::nic {

// Receive descriptor checksum status, bits 17-13 of word 0.
inline constexpr uint32_t kRxProtoShift = 16;   // 2 bits: 0 not IP, 1 TCP, 2 UDP, 3 IP only
inline constexpr uint32_t kRxProtoTcp = 1, kRxProtoUdp = 2, kRxProtoIp = 3;
inline constexpr uint32_t kRxIpFail = 1u << 15;
inline constexpr uint32_t kRxUdpFail = 1u << 14;
inline constexpr uint32_t kRxTcpFail = 1u << 13;

// The checksum status of an Ethernet frame (without FCS).
uint32_t rxChecksumStatus(const uint8_t* frame, size_t length);

// Fills the IPv4 header checksum (ip) and the TCP or UDP checksum (l4) of an IPv4 frame in
// place; frames that are not unfragmented IPv4 are left alone.
void txFillChecksums(uint8_t* frame, size_t length, bool ip, bool tcp, bool udp);

// Large send: cuts a TCP/IPv4 frame into frames of at most mss payload bytes each, with the
// IP identification, lengths, sequence numbers, flags and checksums of each piece filled in.
// A frame that is not TCP/IPv4, or fits already, comes back whole.
std::vector<std::vector<uint8_t>> txSegment(const std::vector<uint8_t>& frame, size_t mss);

}  // namespace host::nic
