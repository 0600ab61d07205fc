#include "platform/Text.h"

#include <cerrno>
#include <iconv.h>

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

bool IsValidUtf8(std::string_view s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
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
            return false;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += len;
    }
    return true;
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
