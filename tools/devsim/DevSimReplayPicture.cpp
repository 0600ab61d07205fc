/*
 * Draws each replay picture into one of two YUV 4:2:0 buffers and writes it as H.264 built bit by
 * bit with BitWriter: sequence and picture parameter sets, then single-slice pictures whose coded
 * macroblocks are all I_PCM raw samples. Next flips the current buffer, Draw repaints the whole
 * picture into it, and KeyPicture or PredictedPicture encodes it. The other buffer still holds the
 * picture last sent, which PredictedPicture compares against to skip unchanged macroblocks. A key
 * picture must come first because predicted pictures refer to the one before, and m_frameNum and
 * m_idrId carry the slice counters between calls.
 */
#include "devsim/DevSimReplayPicture.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The picture is 22 x 12 macroblocks of 16 x 16 pixels (352 / 16 and 192 / 16), 264 in all; the
// assert keeps both sizes whole multiples of 16.
constexpr int kMbCols = CDevSimReplayPicture::kWidth / 16;
constexpr int kMbRows = CDevSimReplayPicture::kHeight / 16;
static_assert(CDevSimReplayPicture::kWidth % 16 == 0 && CDevSimReplayPicture::kHeight % 16 == 0);

constexpr int kBandHeight = 48;   // the text band at the top
constexpr int kBox = 32;          // the moving box
// The box covers rows 104 to 135, inside the bars and below the 48-row band.
constexpr int kBoxTop = 104;
constexpr int kBoxStep = 4;       // pixels a picture
constexpr uint8_t kBandY = 40, kTextY = 235;

// Letters of five by seven dots, the top row first, the leftmost dot in bit 4.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};
constexpr Glyph kUnknown = {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}};

const Glyph& GlyphOf(char c)
{
    // Lower case is folded to upper case before the linear search, and any character not in
    // kGlyphs falls back to kUnknown.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kGlyphs)
        if (g.c == c)
            return g;
    return kUnknown;
}

// Colour bars at three quarters of full level, as YUV (BT.601, studio range).
struct Yuv {
    uint8_t y, u, v;
};
Yuv FromRgb(int r, int g, int b)
{
    // Rounds to nearest, then clamps luma to 16..235 and chroma to 16..240. For example, black (0,
    // 0, 0) gives 16, 128, 128.
    auto clamp = [](double x, int lo, int hi) { return static_cast<uint8_t>(std::clamp(static_cast<int>(x + 0.5), lo, hi)); };
    return {clamp(0.257 * r + 0.504 * g + 0.098 * b + 16, 16, 235), clamp(-0.148 * r - 0.291 * g + 0.439 * b + 128, 16, 240),
            clamp(0.439 * r - 0.368 * g - 0.071 * b + 128, 16, 240)};
}

// Collects bits most significant first. A partial byte waits in m_cur with m_n bits and reaches
// m_out only when it fills, so Out is complete only after Align or Trailing.
class BitWriter {
public:
    void Bit(int b)
    {
        m_cur = static_cast<uint8_t>((m_cur << 1) | (b & 1));
        if (++m_n == 8) {
            m_out.push_back(m_cur);
            m_cur = 0;
            m_n = 0;
        }
    }
    void Bits(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            Bit(static_cast<int>((v >> i) & 1));
    }
    // Exp-Golomb codes.
    void Ue(uint32_t v)
    {
        // Writes len zero bits, then x = v + 1 in len + 1 bits. So v = 3 gives x = 4, len = 2 and
        // the bits 00100, while v = 0 gives the single bit 1.
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        for (uint64_t t = x; t > 1; t >>= 1)
            ++len;
        Bits(0, len);
        Bits(x, len + 1);
    }
    // Maps signed values to unsigned: 0 to 0, 1 to 1, -1 to 2, 2 to 3.
    void Se(int v) { Ue(v <= 0 ? static_cast<uint32_t>(-2 * v) : static_cast<uint32_t>(2 * v - 1)); }
    void Align()
    {
        while (m_n)
            Bit(0);
    }
    // The bytes bypass the bit buffer, so any pending bits would come out of order; PutMacroblock
    // calls Align first.
    void Bytes(const uint8_t* p, size_t n) { m_out.insert(m_out.end(), p, p + n); }   // aligned only
    void Trailing()
    {
        // The stop bit, then zero bits up to the byte boundary.
        Bit(1);
        Align();
    }
    const std::vector<uint8_t>& Out() const { return m_out; }

private:
    std::vector<uint8_t> m_out;
    uint8_t m_cur = 0;
    int m_n = 0;
};

// One NAL unit after a four-byte start code, with emulation prevention bytes.
void AppendNal(std::string& out, uint8_t header, const std::vector<uint8_t>& rbsp)
{
    out.append("\0\0\0\1", 4);
    out.push_back(static_cast<char>(header));
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // After two zero bytes, a byte from 0 to 3 gets a 3 put in front of it so the payload
        // cannot imitate a start code; 00 00 01 becomes 00 00 03 01. The zero count restarts after
        // the inserted byte. This also applies to the raw PCM samples.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(static_cast<char>(b));
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// frame_num is 8 bits wide, so it wraps at 256; the SPS carries it as 8 - 4.
constexpr int kLog2MaxFrameNum = 8;

// Constrained baseline, level 3.0, one reference picture, picture order by decoding order
// (type 2), no reordering.
std::vector<uint8_t> SequenceParameterSet()
{
    BitWriter w;
    w.Bits(66, 8);                     // profile_idc: baseline
    w.Bits(0xC0, 8);                   // constraint_set0 and set1: constrained baseline
    w.Bits(30, 8);                     // level_idc
    w.Ue(0);                           // seq_parameter_set_id
    w.Ue(kLog2MaxFrameNum - 4);
    w.Ue(2);                           // pic_order_cnt_type
    w.Ue(1);                           // max_num_ref_frames
    w.Bit(0);                          // gaps_in_frame_num_value_allowed_flag
    // The picture size in macroblocks minus one: 21 and 11.
    w.Ue(kMbCols - 1);
    w.Ue(kMbRows - 1);
    w.Bit(1);                          // frame_mbs_only_flag
    w.Bit(1);                          // direct_8x8_inference_flag
    w.Bit(0);                          // frame_cropping_flag
    w.Bit(1);                          // vui_parameters_present_flag
    w.Bits(0, 4);                      // aspect ratio, overscan, video signal, chroma location: none
    w.Bit(1);                          // timing_info_present_flag
    w.Bits(1, 32);                     // num_units_in_tick
    // With one unit per tick and two ticks per frame, a time_scale of 50 gives 25 frames/s.
    w.Bits(2 * CDevSimReplayPicture::kFrameRate, 32);   // time_scale
    w.Bit(1);                          // fixed_frame_rate_flag
    w.Bits(0, 2);                      // no HRD parameters
    w.Bit(0);                          // pic_struct_present_flag
    w.Bit(1);                          // bitstream_restriction_flag
    w.Bit(1);                          // motion_vectors_over_pic_boundaries_flag
    w.Ue(0);                           // max_bytes_per_pic_denom
    w.Ue(0);                           // max_bits_per_mb_denom
    w.Ue(9);                           // log2_max_mv_length_horizontal
    w.Ue(9);                           // log2_max_mv_length_vertical
    w.Ue(0);                           // max_num_reorder_frames: a picture shows as it comes
    w.Ue(1);                           // max_dec_frame_buffering
    w.Trailing();
    return w.Out();
}

std::vector<uint8_t> PictureParameterSet()
{
    BitWriter w;
    w.Ue(0);      // pic_parameter_set_id
    w.Ue(0);      // seq_parameter_set_id
    w.Bit(0);     // CAVLC
    w.Bit(0);     // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);      // num_slice_groups_minus1
    w.Ue(0);      // num_ref_idx_l0_default_active_minus1
    w.Ue(0);      // num_ref_idx_l1_default_active_minus1
    w.Bit(0);     // weighted_pred_flag
    w.Bits(0, 2); // weighted_bipred_idc
    w.Se(0);      // pic_init_qp_minus26
    w.Se(0);      // pic_init_qs_minus26
    w.Se(0);      // chroma_qp_index_offset
    w.Bit(1);     // deblocking_filter_control_present_flag: the slices switch it off
    w.Bit(0);     // constrained_intra_pred_flag
    w.Bit(0);     // redundant_pic_cnt_present_flag
    w.Trailing();
    return w.Out();
}

// Both parameter sets as NAL units with start codes. Every key picture and the codec header in
// Describe begin with these bytes.
std::string ParameterSets()
{
    std::string out;
    AppendNal(out, 0x67, SequenceParameterSet());
    AppendNal(out, 0x68, PictureParameterSet());
    return out;
}

constexpr uint32_t kMbIPcm = 25;        // mb_type of I_PCM in an I slice
constexpr uint32_t kMbIPcmInP = 5 + 25; // the same in a P slice

} // namespace

CDevSimReplayPicture::CDevSimReplayPicture()
{
    // Both buffers start black (luma 16, chroma 128), and each chroma plane is a quarter of the
    // luma size.
    for (int i = 0; i < 2; ++i) {
        m_y[i].assign(static_cast<size_t>(kWidth * kHeight), 16);
        m_u[i].assign(static_cast<size_t>(kWidth * kHeight / 4), 128);
        m_v[i].assign(static_cast<size_t>(kWidth * kHeight / 4), 128);
    }
}

void CDevSimReplayPicture::Describe(unsigned char video[536])
{
    std::memset(video, 0, 536);
    std::memcpy(video, "H264", 4);
    auto put = [&](int at, int32_t v) { std::memcpy(video + at, &v, 4); };
    put(256, kWidth);
    put(260, kHeight);
    put(268, kFrameRate);
    put(272, 1000000);
    const std::string header = ParameterSets();
    // The header is cut at 256 bytes to fit offsets 276..531, and the length actually copied is
    // stored at 532.
    std::memcpy(video + 276, header.data(), std::min<size_t>(header.size(), 256));
    put(532, static_cast<int32_t>(std::min<size_t>(header.size(), 256)));
}

void CDevSimReplayPicture::Fill(int x, int y, int w, int h, uint8_t Y, uint8_t U, uint8_t V)
{
    // Clamps the rectangle into the picture, then writes the luma rows and the matching
    // half-resolution chroma rows, with odd edges rounding down. For example, x = 3 and w = 5
    // writes chroma from column 1 for 2 samples.
    x = std::clamp(x, 0, kWidth);
    y = std::clamp(y, 0, kHeight);
    w = std::clamp(w, 0, kWidth - x);
    h = std::clamp(h, 0, kHeight - y);
    for (int r = y; r < y + h; ++r)
        std::memset(&m_y[m_cur][static_cast<size_t>(r * kWidth + x)], Y, static_cast<size_t>(w));
    for (int r = y / 2; r < (y + h) / 2; ++r) {
        std::memset(&m_u[m_cur][static_cast<size_t>(r * kWidth / 2 + x / 2)], U, static_cast<size_t>(w / 2));
        std::memset(&m_v[m_cur][static_cast<size_t>(r * kWidth / 2 + x / 2)], V, static_cast<size_t>(w / 2));
    }
}

void CDevSimReplayPicture::Text(int x, int y, int scale, const std::string& text)
{
    const int advance = 6 * scale;
    for (char c : text) {
        // A character whose 5 * scale dots would pass the right edge ends the text; at scale 2
        // each character advances 12 pixels. Rows are not checked, so the caller must keep y + 7 *
        // scale within the picture.
        if (x + 5 * scale > kWidth)
            break;
        const Glyph& g = GlyphOf(c);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g.rows[row] & (0x10 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        std::memset(&m_y[m_cur][static_cast<size_t>((y + row * scale + dy) * kWidth + x + col * scale)], kTextY,
                                    static_cast<size_t>(scale));
        x += advance;
    }
}

void CDevSimReplayPicture::Draw(const std::string& title, const std::string& time, uint64_t index)
{
    // The eight bars at level 191 are computed once, on the first call.
    static const Yuv bars[8] = {FromRgb(191, 191, 191), FromRgb(191, 191, 0), FromRgb(0, 191, 191), FromRgb(0, 191, 0),
                                FromRgb(191, 0, 191),   FromRgb(191, 0, 0),   FromRgb(0, 0, 191),   FromRgb(0, 0, 0)};
    const int barWidth = kWidth / 8;
    // The 44-pixel bars fill every row below the band, and the band fills every row above. So
    // every sample of the current buffer is rewritten, which the buffer swap in Next relies on.
    for (int i = 0; i < 8; ++i)
        Fill(i * barWidth, kBandHeight, barWidth, kHeight - kBandHeight, bars[i].y, bars[i].u, bars[i].v);
    Fill(0, 0, kWidth, kBandHeight, kBandY, 128, 128);
    // Two lines of text; a title too long for the band shows its end (a file's name).
    const int maxChars = (kWidth - 16) / 12;
    std::string t = title.size() > static_cast<size_t>(maxChars) ? title.substr(title.size() - static_cast<size_t>(maxChars)) : title;
    Text(8, 6, 2, t);
    Text(8, 26, 2, time);
    // The box goes to and fro across the bars.
    const int span = kWidth - kBox;
    // span is 320. p advances 4 pixels per picture modulo 640 and folds back past 320, so the box
    // returns to its start every 160 pictures; index 100 gives p = 400 and x = 240.
    const int p = static_cast<int>((index * kBoxStep) % static_cast<uint64_t>(2 * span));
    const int x = p <= span ? p : 2 * span - p;
    Fill(x, kBoxTop, kBox, kBox, 235, 128, 128);
}

std::string CDevSimReplayPicture::Next(const std::string& title, const std::string& time, uint64_t index, bool wantKey, bool& isKey)
{
    // The first call is always a key picture because m_haveRef starts false; indexes 0, 50, 100
    // and so on are key pictures too.
    isKey = wantKey || !m_haveRef || index % kKeyInterval == 0;
    // The buffer flips before drawing, so the other buffer keeps the picture last sent for
    // PredictedPicture to compare with.
    m_cur ^= 1;
    Draw(title, time, index);
    std::string out = isKey ? KeyPicture() : PredictedPicture();
    m_haveRef = true;
    return out;
}

namespace {

// The PCM samples of one macroblock: 16 x 16 luma, then 8 x 8 Cb and Cr.
void PutMacroblock(BitWriter& w, const std::vector<uint8_t>& Y, const std::vector<uint8_t>& U, const std::vector<uint8_t>& V,
                   int mbx, int mby)
{
    const int W = CDevSimReplayPicture::kWidth;
    // Aligning supplies the zero bits before the PCM samples. Then 256 luma and 2 x 64 chroma
    // bytes follow, 384 raw bytes per macroblock.
    w.Align();
    for (int r = 0; r < 16; ++r)
        w.Bytes(&Y[static_cast<size_t>((mby * 16 + r) * W + mbx * 16)], 16);
    for (const std::vector<uint8_t>* c : {&U, &V})
        for (int r = 0; r < 8; ++r)
            w.Bytes(&(*c)[static_cast<size_t>((mby * 8 + r) * (W / 2) + mbx * 8)], 8);
}

// a and b index the two buffers of each plane; the result is true only when all 384 samples match.
bool SameMacroblock(const std::vector<uint8_t>* Y, const std::vector<uint8_t>* U, const std::vector<uint8_t>* V, int a, int b,
                    int mbx, int mby)
{
    const int W = CDevSimReplayPicture::kWidth;
    for (int r = 0; r < 16; ++r) {
        const size_t at = static_cast<size_t>((mby * 16 + r) * W + mbx * 16);
        if (std::memcmp(&Y[a][at], &Y[b][at], 16) != 0)
            return false;
    }
    for (int r = 0; r < 8; ++r) {
        const size_t at = static_cast<size_t>((mby * 8 + r) * (W / 2) + mbx * 8);
        if (std::memcmp(&U[a][at], &U[b][at], 8) != 0 || std::memcmp(&V[a][at], &V[b][at], 8) != 0)
            return false;
    }
    return true;
}

} // namespace

std::string CDevSimReplayPicture::KeyPicture()
{
    BitWriter w;
    w.Ue(0);                      // first_mb_in_slice
    w.Ue(7);                      // slice_type: I, as every slice of the picture
    w.Ue(0);                      // pic_parameter_set_id
    // An IDR picture always has frame_num 0.
    w.Bits(0, kLog2MaxFrameNum);  // frame_num
    w.Ue(m_idrId);                // idr_pic_id
    w.Bit(0);                     // no_output_of_prior_pics_flag
    w.Bit(0);                     // long_term_reference_flag
    w.Se(0);                      // slice_qp_delta
    w.Ue(1);                      // disable_deblocking_filter_idc: the samples stand as they are
    for (int mby = 0; mby < kMbRows; ++mby)
        for (int mbx = 0; mbx < kMbCols; ++mbx) {
            w.Ue(kMbIPcm);
            PutMacroblock(w, m_y[m_cur], m_u[m_cur], m_v[m_cur], mbx, mby);
        }
    w.Trailing();
    // Each key picture repeats the parameter sets, so a decoder can start at any key picture.
    std::string out = ParameterSets();
    AppendNal(out, 0x65, w.Out());
    // idr_pic_id changes between consecutive key pictures and wraps after 65535. The next P
    // picture then carries frame_num 1.
    m_idrId = (m_idrId + 1) & 0xFFFF;
    m_frameNum = 1;
    return out;
}

std::string CDevSimReplayPicture::PredictedPicture()
{
    BitWriter w;
    w.Ue(0);                                            // first_mb_in_slice
    w.Ue(5);                                            // slice_type: P
    w.Ue(0);                                            // pic_parameter_set_id
    // frame_num rises by one per P picture after the key picture and wraps at 256.
    w.Bits(m_frameNum & ((1u << kLog2MaxFrameNum) - 1), kLog2MaxFrameNum);
    w.Bit(0);                                           // num_ref_idx_active_override_flag
    w.Bit(0);                                           // ref_pic_list_modification_flag_l0
    w.Bit(0);                                           // adaptive_ref_pic_marking_mode_flag
    w.Se(0);                                            // slice_qp_delta
    w.Ue(1);                                            // disable_deblocking_filter_idc
    // Macroblocks that did not change are skipped (a zero motion vector: every neighbour's is
    // zero too); the others are sent again whole.
    const int prev = m_cur ^ 1;
    uint32_t skip = 0;
    for (int mby = 0; mby < kMbRows; ++mby)
        for (int mbx = 0; mbx < kMbCols; ++mbx) {
            // Unchanged macroblocks only lengthen the run. The run is written as mb_skip_run
            // before the next coded macroblock and then reset.
            if (SameMacroblock(m_y, m_u, m_v, m_cur, prev, mbx, mby)) {
                ++skip;
                continue;
            }
            w.Ue(skip);
            skip = 0;
            w.Ue(kMbIPcmInP);
            PutMacroblock(w, m_y[m_cur], m_u[m_cur], m_v[m_cur], mbx, mby);
        }
    // A run that reaches the end of the picture is written after the last coded macroblock; a
    // picture with no change at all is a single run of 264.
    if (skip)
        w.Ue(skip);
    w.Trailing();
    std::string out;
    // No parameter sets go before a P picture; it relies on those sent with the last key picture.
    AppendNal(out, 0x41, w.Out());
    m_frameNum = (m_frameNum + 1) & ((1u << kLog2MaxFrameNum) - 1);
    return out;
}
