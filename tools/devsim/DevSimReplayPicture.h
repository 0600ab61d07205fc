// The pictures of the simulator's replays (a camera's file, an NVR channel by time): colour bars,
// a moving box and two lines of text (the file's name or the channel, and the time of the picture),
// as H.264 a decoder plays. The pictures are written straight as uncompressed (PCM) macroblocks:
// a key picture holds them all, each picture after it only the macroblocks that changed, the rest
// skipped. So a replay costs no encoding, whatever text it shows, and what a decoder shows is
// exactly the picture drawn here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDevSimReplayPicture {
public:
    static constexpr int kWidth = 352;
    static constexpr int kHeight = 192;
    static constexpr int kFrameRate = 25;
    static constexpr int kKeyInterval = 50;   // pictures from one key picture to the next

    CDevSimReplayPicture();

    // The 536-byte video parameter block: "H264", size, rate, bit rate, and the sequence and
    // picture parameter sets as the codec header.
    static void Describe(unsigned char video[536]);

    // The next picture as an access unit with start codes (a key picture begins with the
    // parameter sets). `index` counts the pictures of the replay and moves the box; a key picture
    // comes when asked for, at every kKeyInterval-th index, and first of all.
    std::string Next(const std::string& title, const std::string& time, uint64_t index, bool wantKey, bool& isKey);

    // The luma plane of the last picture (kWidth x kHeight), for tests.
    const std::vector<uint8_t>& Luma() const { return m_y[m_cur]; }

private:
    void Draw(const std::string& title, const std::string& time, uint64_t index);
    void Fill(int x, int y, int w, int h, uint8_t Y, uint8_t U, uint8_t V);
    void Text(int x, int y, int scale, const std::string& text);
    std::string KeyPicture();
    std::string PredictedPicture();

    // Planes of the picture drawn now and of the one before (what the decoder holds).
    std::vector<uint8_t> m_y[2], m_u[2], m_v[2];
    int m_cur = 0;
    bool m_haveRef = false;
    uint32_t m_frameNum = 0;
    uint32_t m_idrId = 0;
};
