#include "platform/Text.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <iterator>
#include <mutex>
#include <utility>

size_t Utf8FitLength(std::string_view s, size_t maxBytes)
{
    if (s.size() <= maxBytes)
        return s.size();
    size_t n = maxBytes;
    // Step back over continuation bytes so the cut falls before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

void CopyTextN(char* dst, size_t dstSize, std::string_view src)
{
    if (dstSize == 0)
        return;
    size_t nul = src.find('\0');
    if (nul != std::string_view::npos)
        src = src.substr(0, nul);
    size_t n = Utf8FitLength(src, dstSize - 1);
    memmove(dst, src.data(), n);
    dst[n] = '\0';
}

// Length of the well-formed UTF-8 sequence at p[0..n), or 0 when none starts there; then `bad`
// is the length of the maximal ill-formed part to replace by one U+FFFD (at least 1).
static size_t Utf8SeqAt(const unsigned char* p, size_t n, size_t& bad)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // overlong
        else if (c == 0xED)
            hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;  // overlong
        else if (c == 0xF4)
            hi = 0x8F;  // above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    size_t k = 1;
    if (k < n && p[k] >= lo && p[k] <= hi) {
        ++k;
        while (k < len && k < n && (p[k] & 0xC0) == 0x80)
            ++k;
    }
    if (k == len)
        return len;
    bad = k;
    return 0;
}

// Code point of a well-formed sequence of `len` bytes.
static char32_t DecodeUtf8(const unsigned char* p, size_t len)
{
    switch (len) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    }
}

static void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEuro = 0x20AC;

// Walks the code points of `s`, each ill-formed part as one U+FFFD: f(codePoint, bytes, broken).
template <class F>
static void ForEachCodePoint(std::string_view s, F&& f)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        size_t bad = 0;
        size_t len = Utf8SeqAt(p + i, n - i, bad);
        if (len) {
            f(DecodeUtf8(p + i, len), std::string_view(s.data() + i, len), false);
            i += len;
        } else {
            f(kReplacement, std::string_view(), true);
            i += bad;
        }
    }
}

std::string AsciiUpper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

bool IsValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        size_t len = Utf8SeqAt(p + i, n - i, bad);
        if (!len)
            return false;
        i += len;
    }
    return true;
}

std::string ToValidUtf8(std::string_view s, size_t* replaced)
{
    size_t count = 0;
    std::string out;
    if (IsValidUtf8(s)) {
        out.assign(s);
    } else {
        out.reserve(s.size() + 8);
        ForEachCodePoint(s, [&](char32_t, std::string_view bytes, bool broken) {
            if (broken) {
                AppendUtf8(out, kReplacement);
                ++count;
            } else {
                out.append(bytes);
            }
        });
    }
    if (replaced)
        *replaced = count;
    return out;
}

// Appends the conversion of `in` to `out`.
static bool ConvertWith(iconv_t cd, std::string_view in, std::string& out)
{
    size_t base = out.size();
    out.resize(base + in.size() * 4 + 16);
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outp = out.data() + base;
    size_t outLeft = out.size() - base;
    bool ok = true;
    while (inLeft > 0) {
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                size_t used = outp - out.data();
                out.resize(out.size() * 2);
                outp = out.data() + used;
                outLeft = out.size() - used;
                continue;
            }
            ok = false;
            break;
        }
    }
    out.resize(outp - out.data());
    return ok;
}

static bool Convert(const char* to, const char* from, std::string_view in, std::string& out)
{
    out.clear();
    if (in.empty())
        return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    bool ok = ConvertWith(cd, in, out);
    iconv_close(cd);
    return ok;
}

bool Gb18030ToUtf8(std::string_view in, std::string& out) { return Convert("UTF-8", "GB18030", in, out); }

bool Utf8ToGb18030(std::string_view in, std::string& out)
{
    // ASCII bytes are the same in both and never part of a UTF-8 sequence, so runs of them are
    // copied and only the other runs go through iconv: XML files are mostly ASCII, and glibc's
    // converter in this direction is slow.
    out.clear();
    out.reserve(in.size() + in.size() / 4);
    auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    bool ok = true;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = i;
        while (j < in.size() && isAscii(in[j]))
            ++j;
        out.append(in.data() + i, j - i);
        size_t k = j;
        while (k < in.size() && !isAscii(in[k]))
            ++k;
        if (k > j) {
            if (cd == reinterpret_cast<iconv_t>(-1))
                cd = iconv_open("GB18030", "UTF-8");
            if (cd == reinterpret_cast<iconv_t>(-1) || !ConvertWith(cd, in.substr(j, k - j), out)) {
                ok = false;
                break;
            }
        }
        i = k;
    }
    if (cd != reinterpret_cast<iconv_t>(-1))
        iconv_close(cd);
    return ok;
}

// The file encoding's tables, taken once from glibc's GB18030 converter: code page 936's
// two-byte codes are GB18030's (0x80, "€", is the one byte they differ in).
namespace {

constexpr int kLeadCount = 126;   // lead bytes 0x81..0xFE
constexpr int kTrailCount = 190;  // trail bytes 0x40..0x7E and 0x80..0xFE

int TrailIndex(unsigned char t)
{
    if (t >= 0x40 && t <= 0x7E)
        return t - 0x40;
    if (t >= 0x80 && t <= 0xFE)
        return t - 0x41;
    return -1;
}

struct FileCodeTables {
    char32_t fromTwo[kLeadCount * kTrailCount];  // code point of each two-byte code; 0 none
    uint16_t toTwo[0x10000];                      // two-byte code of a BMP code point; 0 none
    // The few two-byte codes of characters beyond the BMP, with their code points.
    std::pair<char32_t, uint16_t> toTwoBeyond[16];
    size_t beyondCount;

    uint16_t TwoByteCode(char32_t cp) const
    {
        if (cp < 0x10000)
            return toTwo[cp];
        for (size_t i = 0; i < beyondCount; ++i)
            if (toTwoBeyond[i].first == cp)
                return toTwoBeyond[i].second;
        return 0;
    }
};

FileCodeTables g_fileTables;
std::once_flag g_fileTablesOnce;

const FileCodeTables& FileTables()
{
    std::call_once(g_fileTablesOnce, [] {
        iconv_t cd = iconv_open("UTF-32LE", "GB18030");
        if (cd == reinterpret_cast<iconv_t>(-1))
            return;
        constexpr int kCodes = kLeadCount * kTrailCount;
        auto byteOf = [](int trail) { return static_cast<unsigned char>(trail < 63 ? 0x40 + trail : 0x41 + trail); };
        // Every code in one call: each stands for exactly one character, so the n-th output is
        // the n-th code's.
        std::string in;
        in.reserve(2 * kCodes);
        for (int lead = 0; lead < kLeadCount; ++lead) {
            for (int trail = 0; trail < kTrailCount; ++trail) {
                in += static_cast<char>(0x81 + lead);
                in += static_cast<char>(byteOf(trail));
            }
        }
        std::string out(4 * kCodes + 4, '\0');
        char* inp = in.data();
        size_t inLeft = in.size();
        char* outp = out.data();
        size_t outLeft = out.size();
        bool whole = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0 &&
                     out.size() - outLeft == 4 * static_cast<size_t>(kCodes);
        if (!whole) {
            // A converter that refuses some code: each on its own, a refused one stays unmapped.
            out.assign(4 * kCodes + 4, '\0');
            for (int index = 0; index < kCodes; ++index) {
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                inp = in.data() + 2 * index;
                inLeft = 2;
                outp = out.data() + 4 * index;
                outLeft = 4;
                if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1))
                    memset(out.data() + 4 * index, 0, 4);
            }
        }
        iconv_close(cd);
        const auto* u = reinterpret_cast<const unsigned char*>(out.data());
        for (int index = 0; index < kCodes; ++index, u += 4) {
            uint32_t cp = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
            if (cp < 0x80 || cp > 0x10FFFF)
                continue;
            g_fileTables.fromTwo[index] = cp;
            if (g_fileTables.TwoByteCode(cp))
                continue;
            auto code = static_cast<uint16_t>(((0x81 + index / kTrailCount) << 8) | byteOf(index % kTrailCount));
            if (cp < 0x10000)
                g_fileTables.toTwo[cp] = code;
            else if (g_fileTables.beyondCount < std::size(g_fileTables.toTwoBeyond))
                g_fileTables.toTwoBeyond[g_fileTables.beyondCount++] = {cp, code};
        }
        // Code page 936 gave 24 of the two-byte codes private-use code points, where GB18030 now
        // has real characters; text that still holds those code points keeps the same bytes.
        static const std::pair<char16_t, uint16_t> kOlderPrivateUse[] = {
            {0xE78D, 0xA6D9}, {0xE78E, 0xA6DA}, {0xE78F, 0xA6DB}, {0xE790, 0xA6DC}, {0xE791, 0xA6DD},
            {0xE792, 0xA6DE}, {0xE793, 0xA6DF}, {0xE794, 0xA6EC}, {0xE795, 0xA6ED}, {0xE796, 0xA6F3},
            {0xE816, 0xFE51}, {0xE817, 0xFE52}, {0xE818, 0xFE53}, {0xE81E, 0xFE59}, {0xE826, 0xFE61},
            {0xE82B, 0xFE66}, {0xE82C, 0xFE67}, {0xE831, 0xFE6C}, {0xE832, 0xFE6D}, {0xE83B, 0xFE76},
            {0xE843, 0xFE7E}, {0xE854, 0xFE90}, {0xE855, 0xFE91}, {0xE864, 0xFEA0},
        };
        for (const auto& [cp, code] : kOlderPrivateUse)
            if (!g_fileTables.toTwo[cp])
                g_fileTables.toTwo[cp] = code;
    });
    return g_fileTables;
}

// One character through glibc's converter (the rare four-byte forms of the BMP). False when it
// has no conversion.
bool ConvertOne(const char* to, const char* from, const char* in, size_t inLen, char* out, size_t& outLen)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char* inp = const_cast<char*>(in);
    size_t inLeft = inLen;
    char* outp = out;
    size_t outLeft = outLen;
    bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    outLen -= outLeft;
    return ok;
}

// The code point of a GB18030 four-byte sequence, or 0 when it stands for none.
char32_t DecodeFour(const unsigned char* p)
{
    uint32_t linear = (((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
    constexpr uint32_t kSupplementaryBase = ((0x90 - 0x81) * 10) * 126 * 10;  // 0x90308130
    if (linear >= kSupplementaryBase) {
        uint32_t cp = 0x10000 + (linear - kSupplementaryBase);
        return cp <= 0x10FFFF ? cp : 0;
    }
    unsigned char out[8];
    size_t outLen = sizeof out;
    if (!ConvertOne("UTF-32LE", "GB18030", reinterpret_cast<const char*>(p), 4, reinterpret_cast<char*>(out), outLen) ||
        outLen != 4)
        return 0;
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
}

// Appends the four-byte GB18030 form of a code point that has no shorter one; false, with U+FFFD
// written, when the converter has no form for it.
bool AppendFour(std::string& out, char32_t cp)
{
    if (cp >= 0x10000) {
        uint32_t linear = cp - 0x10000;
        out += static_cast<char>(0x90 + linear / 12600);
        linear %= 12600;
        out += static_cast<char>(0x30 + linear / 1260);
        linear %= 1260;
        out += static_cast<char>(0x81 + linear / 10);
        out += static_cast<char>(0x30 + linear % 10);
        return true;
    }
    unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8), 0, 0};
    char gb[8];
    size_t len = sizeof gb;
    if (ConvertOne("GB18030", "UTF-32LE", reinterpret_cast<const char*>(in), 4, gb, len) && len == 4) {
        out.append(gb, 4);
        return true;
    }
    out.append("\x84\x31\xA4\x37", 4);  // U+FFFD
    return false;
}

size_t FileCharLength(const FileCodeTables& t, char32_t cp)
{
    if (cp < 0x80 || cp == kEuro)
        return 1;
    return t.TwoByteCode(cp) ? 2 : 4;
}

} // namespace

std::string FileTextToUtf8(std::string_view bytes, size_t* replaced)
{
    const FileCodeTables& t = FileTables();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t count = 0;
    std::string out;
    out.reserve(n + n / 2);
    size_t i = 0;
    auto replace = [&](size_t len) {
        AppendUtf8(out, kReplacement);
        ++count;
        i += len;
    };
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            size_t j = i + 1;
            while (j < n && p[j] < 0x80)
                ++j;
            out.append(bytes.data() + i, j - i);
            i = j;
            continue;
        }
        if (b == 0x80) {
            AppendUtf8(out, kEuro);
            ++i;
            continue;
        }
        if (b == 0xFF) {
            replace(1);
            continue;
        }
        int trail = i + 1 < n ? TrailIndex(p[i + 1]) : -1;
        if (trail >= 0) {
            char32_t cp = t.fromTwo[(b - 0x81) * kTrailCount + trail];
            if (cp) {
                AppendUtf8(out, cp);
                i += 2;
            } else {
                replace(2);
            }
            continue;
        }
        if (i + 3 < n && p[i + 1] >= 0x30 && p[i + 1] <= 0x39 && p[i + 2] >= 0x81 && p[i + 2] <= 0xFE &&
            p[i + 3] >= 0x30 && p[i + 3] <= 0x39) {
            char32_t cp = DecodeFour(p + i);
            if (cp) {
                AppendUtf8(out, cp);
                i += 4;
            } else {
                replace(4);
            }
            continue;
        }
        // A lead byte without a second byte: it alone stands for nothing, and the byte after it
        // (markup, say) is read on its own.
        replace(1);
    }
    if (replaced)
        *replaced = count;
    return out;
}

std::string Utf8ToFileText(std::string_view utf8, size_t* replaced)
{
    const FileCodeTables& t = FileTables();
    size_t count = 0;
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 4);
    size_t i = 0;
    while (i < utf8.size()) {
        // ASCII runs are the same bytes in both.
        size_t j = i;
        while (j < utf8.size() && static_cast<unsigned char>(utf8[j]) < 0x80)
            ++j;
        out.append(utf8.data() + i, j - i);
        size_t k = j;
        while (k < utf8.size() && static_cast<unsigned char>(utf8[k]) >= 0x80)
            ++k;
        ForEachCodePoint(utf8.substr(j, k - j), [&](char32_t cp, std::string_view, bool broken) {
            count += broken;
            uint16_t code = cp == kEuro ? 0 : t.TwoByteCode(cp);
            if (cp == kEuro) {
                out += '\x80';
            } else if (code) {
                out += static_cast<char>(code >> 8);
                out += static_cast<char>(code & 0xFF);
            } else if (!AppendFour(out, cp) && !broken) {
                ++count;
            }
        });
        i = k;
    }
    if (replaced)
        *replaced = count;
    return out;
}

size_t FileTextLength(std::string_view utf8)
{
    const FileCodeTables& t = FileTables();
    size_t len = 0;
    ForEachCodePoint(utf8, [&](char32_t cp, std::string_view, bool) { len += FileCharLength(t, cp); });
    return len;
}

bool FitsFileField(std::string_view utf8, size_t fileSize)
{
    return fileSize > 0 && FileTextLength(utf8) <= fileSize - 1;
}

std::string SafePathPart(std::string_view name)
{
    std::string s;
    s.reserve(name.size());
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            s += '_';
        else
            s += c;
    }
    if (s.empty() || s == "." || s == "..")
        return "_";
    return s;
}
