// One frame that a device sends to a client, decoded and checked: every field read within the
// payload, the payload read to its end, texts within their limits. The command session and the
// media pull act only on decoded frames (and the fuzz target decodes the same way).
#pragma once

#include "components/devlink/AlarmInfoRecord.h"
#include "components/devlink/DevProtocol.h"

#include <cstdint>
#include <string>

struct DeviceFrame {
    uint16_t type = 0;
    uint32_t seq = 0;
    int32_t i1 = 0;          // result, status, replay type, code of an answer (as int)
    int32_t i2 = 0;          // result of an answer, replay value
    uint32_t u1 = 0;         // version, device type, kind, frame flag
    uint32_t u2 = 0;         // channel count, media flags
    uint64_t u64 = 0;        // sizes and offsets of file frames
    double f64 = 0;          // positions and times in ms
    std::string text;        // text, packet or data
    std::string model;       // HELLO
    std::string serial;      // HELLO
    unsigned char nonce[qvdp::kNonceSize] = {};
    AlarmInfoRecord alarm{};
    unsigned char video[qvdp::kVideoParamSize] = {};
    unsigned char audio[qvdp::kAudioParamSize] = {};
};

// False for a frame that is malformed or that no device sends.
bool DecodeDeviceFrame(const qvdp::FrameHeader& h, const std::string& payload, DeviceFrame& f);
