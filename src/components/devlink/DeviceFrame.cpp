/*
 * Decodes one frame's payload into a DeviceFrame. The header supplies the type and sequence
 * number, and the type decides which fields are read from the payload and in what order. Unknown
 * types fail. Protocol texts pass through ToValidUtf8, while audio packets, replay data, media and
 * file data are kept as raw bytes.
 */
#include "components/devlink/DeviceFrame.h"

#include "platform/Text.h"

using namespace qvdp;

// Texts of the protocol are UTF-8: bytes that are not become U+FFFD here, at the border, so no
// such text reaches a record, a parser or a file. Media and file data stay as they are.
bool DecodeDeviceFrame(const FrameHeader& h, const std::string& payload, DeviceFrame& f)
{
    Reader r(payload.data(), payload.size());
    f.type = h.type;
    f.seq = h.seq;
    switch (h.type) {
    case HELLO:
        f.u1 = r.U32();
        r.Raw(f.nonce, kNonceSize);
        f.model = ToValidUtf8(r.StrView(256));
        f.serial = ToValidUtf8(r.StrView(256));
        break;
    case LOGIN_ANSWER:
        f.i1 = r.I32();
        f.u1 = r.U32();
        f.u2 = r.U32();
        break;
    case HEARTBEAT:
        break;
    case AUX_ANSWER:
    case PTZ_ANSWER:
        // Only the low 24 bits of the first word become the answer code, so the top byte never
        // reaches i1: 0x12000005 gives 5.
        f.i1 = static_cast<int32_t>(r.U32() & 0xFFFFFF);
        f.i2 = r.I32();
        f.text = ToValidUtf8(r.StrView());
        break;
    case STATUS:
        f.i1 = r.I32();
        f.text = ToValidUtf8(r.StrView());
        break;
    case ALARM:
        r.Raw(&f.alarm, sizeof f.alarm);
        // Terminating the last byte bounds the text to the array, whatever the device sent, before
        // it is converted and copied back in place.
        f.alarm.szAlarmInfo[sizeof f.alarm.szAlarmInfo - 1] = '\0';
        CopyText(f.alarm.szAlarmInfo, ToValidUtf8(f.alarm.szAlarmInfo));
        break;
    case TALK_PARAM:
        f.text = ToValidUtf8(r.StrView());
        break;
    case TALK_AUDIO:
        // Audio is read with a limit of 1600 bytes and must hold at least a packet header; a
        // shorter packet fails the whole frame.
        f.text = r.Str(1600);
        if (f.text.size() < kPacketHeaderSize)
            return false;
        break;
    case REPLAY_PARAM:
        f.u1 = r.U32();
        f.text = ToValidUtf8(r.StrView());
        break;
    case REPLAY_DATA:
        f.u1 = r.U32();
        f.f64 = r.F64();
        f.text = r.Str();
        // Replay data has no size limit but, like audio, must be at least a packet header long.
        if (f.text.size() < kPacketHeaderSize)
            return false;
        break;
    case REPLAY_STATE:
        f.i1 = r.I32();
        f.i2 = r.I32();
        break;
    case FILE_ACK:
    case FILE_INFO:
        f.i1 = r.I32();
        f.u64 = r.U64();
        break;
    case FILE_DATA:
        f.u64 = r.U64();
        f.text = r.Str();
        break;
    case FILE_END:
        f.i1 = r.I32();
        break;
    case MEDIA_DESC:
        f.i1 = r.I32();
        r.Raw(f.video, sizeof f.video);
        r.Raw(f.audio, sizeof f.audio);
        break;
    case MEDIA_FRAME:
        f.u1 = r.U32();
        f.u2 = r.U32();
        f.f64 = r.F64();
        f.text = r.Str();
        break;
    default:
        return false;
    }
    // Success is the reader's AtEnd() after the case's reads, so a payload with bytes left over is
    // rejected even when every field was read.
    return r.AtEnd();
}
