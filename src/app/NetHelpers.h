// Helpers for the workstation's IPv4 network: an ICMP echo test, free addresses of the own /24
// network, the own addresses, the /24 membership test, the address part of an ONVIF service
// address and the stream address of an ONVIF device's main or sub stream.
#pragma once

#include <cstddef>
#include <cstdint>

// One slot of an address list: a dotted IPv4 address text.
constexpr int kIpTextSize = 32;

// 0: the address answered an echo request (in use); 1: no answer in three attempts of 100 ms
// (free); -1: the test could not run. Uses a raw ICMP socket when permitted, else an
// unprivileged ICMP datagram socket.
int PintTest(uint32_t addrNetOrder);

// Free addresses of the /24 network of the workstation's first address, host numbers 254 down
// to 1 (the own one skipped), at most maxCount; returns how many were written.
int FindFreeIp(char ipList[][kIpTextSize], int maxCount);

// The IPv4 addresses of the interfaces that are up, at most maxCount: loopback addresses
// (127.0.0.0/8) after all others. 0 when none can be read.
int GetLocalIpList(char ipList[][kIpTextSize], int maxCount);

// 1 when the text before the address's last dot equals that of an entry, else 0.
int IsInLocalSubnet(const char* ip, const char (*ipList)[kIpTextSize], int count);

// -1 for a null or empty text, a null or zero-size out; else 0. When the text holds "http://",
// out receives the digits and dots that follow it (cut to the buffer); else out is unchanged.
int GetIpFromHttpUrl(const char* url, char* out, size_t outSize);
template <size_t N>
inline int GetIpFromHttpUrl(const char* url, char (&out)[N]) { return GetIpFromHttpUrl(url, out, N); }

// One stream entry of an ONVIF device: its address and the picture width and height.
struct OnvifStreamInfo {
    char szStreamUri[260];
    int nWidth;
    int nHeight;
};

// Where the stream entries sit in the ONVIF information block (OnvifInfo, 3,220 bytes).
constexpr size_t kOnvifInfoSize = 3220;
constexpr size_t kOnvifStreamCountOffset = 1556;
constexpr size_t kOnvifStreamEntriesOffset = 1560;
constexpr size_t kOnvifStreamEntrySize = 92; // 83-character address, padding, two int32
constexpr size_t kOnvifStreamAddrSize = 83;
constexpr int kOnvifMaxStreams = static_cast<int>((kOnvifInfoSize - kOnvifStreamEntriesOffset) / kOnvifStreamEntrySize);

// Copies stream entry `index` (0 main, 1 sub) of the raw information block; an index past the
// last entry takes the last one (entry 0 when there is none). -1 for a null pointer, else 0.
int GetOnvifStreamUri(const void* onvifInfo, int index, OnvifStreamInfo* stream);
