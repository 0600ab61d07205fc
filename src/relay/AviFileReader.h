// Reads a record file written by the recorder: checks its layout, takes the codec and stream
// parameters, turns the index into one key position per second, and hands out the chunks of the
// movie list one by one with a video flag and a key-frame flag. One file at a time, one thread.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CAviFileReader {
public:
    // The largest chunk read, the recorder's limit too; the caller's buffer holds at least this much.
    static constexpr int kMaxFrameSize = kMaxFrameBytes;
    static constexpr unsigned char kKindAudioVideo = 17;
    static constexpr unsigned char kKindVideoOnly = 16;

    CAviFileReader();
    ~CAviFileReader();
    CAviFileReader(const CAviFileReader&) = delete;
    CAviFileReader& operator=(const CAviFileReader&) = delete;

    // 1 when the file is a readable record file, else 0. An open file is closed first.
    int Open(const char* szPath);
    // Fills the stream kind (17 video and audio, 16 video only) and both records; 0.
    int GetMediaInfo(unsigned char* pKind, VideoParamRecord* pVideo, AudioParamRecord* pAudio) const;
    // Length in seconds (video frames / frame rate, at least 1).
    int GetDuration() const;
    // Fraction of the movie data read so far; 0 without a file.
    double GetProgress() const;
    // Reads the next chunk into pBuf: its size; 0 for a short read or an unknown chunk id;
    // -1 no file, -2 at the data end, -3 a chunk larger than kMaxFrameSize.
    int ReadFrame(unsigned char* pBuf, int* pbVideo, int* pbKey);
    // 0; -1 no file or second beyond the length; -2 no per-second table.
    int SeekToSecond(int nSecond);
    // 0; -1 no file; -2 at or past the data end; -3 no table; -4 no later key position.
    int SeekNextKey();
    // 1: frees the tables and closes the file.
    int Close();

    // The H.264 key-frame test on an access unit with a four-byte start code (after a leading
    // access unit delimiter or SEI).
    static int IsNalKeyFrame(const unsigned char* p, int nLen);
    // The H.265 key-frame test: the access unit's first picture slice is a random-access picture
    // (NAL types 16 to 21), whether or not VPS, SPS and PPS come before it.
    static int IsHevcKeyFrame(const unsigned char* p, int nLen);

private:
    std::string m_path;
    FILE* m_f = nullptr;
    uint32_t m_dataStart = 0;
    uint32_t m_dataEnd = 0;
    uint32_t m_counter = 0;            // read position (4 bytes behind the file until the first seek)
    char m_szVideoCodec[32] = {};
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFrameRate = 0;
    int m_nBitRate = 0;
    unsigned char m_abHeader[256] = {};
    int m_nHeaderLen = 0;
    char m_szAudioCodec[32] = {};
    int m_nSampleRate = 0;
    int m_nAudioBits = 0;
    int m_nChannels = 0;
    int m_nAudioEight = 0;
    int m_nAudioByteRate = 0;
    unsigned char m_nKind = 0;
    int m_nVideoEntries = 0;
    int m_nAudioEntries = 0;
    std::vector<uint32_t> m_secondTable;
    int m_nSeconds = 0;
    int64_t m_firstChunkPos = 0;
    int64_t m_lastChunkPos = 0;
    // A file the recorder did not finish: nothing follows its last whole chunk but perhaps a cut
    // one, so reading there is the data end.
    bool m_bRecovered = false;
};
