/*
 * Converts between UTF-8 and QString, sets the text of a dialog control found by its number,
 * splits texts at a separator, and counts, cuts and matches names character by character. The name
 * helpers turn UTF-8 into GB18030 and split it into whole characters, so a Chinese character
 * counts once. MatchNameWithPinyin turns up to two wildcards into prefix, suffix or inner patterns
 * for MatchChars, where a single Latin letter can stand for a Chinese character with that pinyin
 * initial.
 */
#include "app/TextHelpers.h"

#include "platform/Text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstring>

int AnsiToWide(const char* ansi, QString& wide)
{
    if (!ansi)
        return 0;
    // The bytes are read as UTF-8; any invalid sequence returns 0 and leaves `wide` unchanged.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(QByteArrayView(ansi, static_cast<qsizetype>(strlen(ansi))));
    if (decoder.hasError())
        return 0;
    wide = result;
    return 1;
}

int WideToAnsi(const QString& wide, std::string& ansi)
{
    // Returns 0 with `ansi` unchanged when the text cannot be encoded.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(wide);
    if (encoder.hasError())
        return 0;
    ansi.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return 1;
}

int SetCtrlTextW(QWidget* dialog, int controlId, const QString& text)
{
    if (!dialog)
        return 0;
    // The control is the child whose object name is the decimal control id, such as "1001".
    QWidget* ctrl = dialog->findChild<QWidget*>(QString::number(controlId));
    if (!ctrl)
        return 0;
    // The first matching widget kind wins; a combo box takes the text only when editable,
    // otherwise it, like any other widget, gets it as its window title.
    if (auto* label = qobject_cast<QLabel*>(ctrl))
        label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(ctrl))
        button->setText(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(ctrl))
        edit->setText(text);
    else if (auto* textEdit = qobject_cast<QTextEdit*>(ctrl))
        textEdit->setPlainText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(ctrl))
        plain->setPlainText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(ctrl))
        group->setTitle(text);
    else if (auto* combo = qobject_cast<QComboBox*>(ctrl); combo && combo->isEditable())
        combo->setEditText(text);
    else
        ctrl->setWindowTitle(text);
    return 1;
}

int SplitString(const std::string& text, const std::string& separator, bool dropEmpty,
                std::vector<std::string>& out)
{
    // An empty separator would be found at the same position again and again, so it is refused
    // with 0.
    if (separator.empty())
        return 0;
    // A byte search is safe on UTF-8: no character's bytes can start inside another character.
    int added = 0;
    size_t pos = 0;
    // Results are appended to `out` without clearing it. With "," and dropEmpty false, "a,,b"
    // gives "a", "", "b" (3); with dropEmpty true, "a", "b" (2).
    for (size_t hit = text.find(separator); hit != std::string::npos; hit = text.find(separator, pos)) {
        if (hit > pos || !dropEmpty) {
            out.push_back(text.substr(pos, hit - pos));
            ++added;
        }
        pos = hit + separator.size();
    }
    // The tail after the last separator counts too: "a," gives "a" and "" unless empty parts are
    // dropped, and an empty text gives one empty part.
    if (pos < text.size() || !dropEmpty) {
        out.push_back(text.substr(pos));
        ++added;
    }
    return added;
}

namespace {

// One character of a text in GB18030: 1, 2 or 4 bytes. Besides the rule that a byte with its
// high bit set starts a two-byte character, GB18030's four-byte sequences (second byte a digit)
// are kept whole, so characters outside GBK count once and are never cut.
struct GbText {
    std::vector<std::string> chars;
    bool converted = true; // false: the text was not valid UTF-8 and is used as it is
};

GbText SplitChars(const char* utf8)
{
    GbText t;
    if (!utf8)
        return t;
    std::string gb;
    // A text that is not valid UTF-8 is split as it stands, and JoinChars then returns those bytes
    // unconverted.
    if (!Utf8ToGb18030(utf8, gb)) {
        gb = utf8;
        t.converted = false;
    }
    for (size_t i = 0; i < gb.size();) {
        unsigned char b = static_cast<unsigned char>(gb[i]);
        size_t len = 1;
        if (b >= 0x80) {
            len = 2;
            // A four-byte character needs all four bytes present; otherwise the lead starts a
            // two-byte one, and std::min cuts a lone last byte to one.
            if (i + 3 < gb.size() && b >= 0x81 && b <= 0xFE && gb[i + 1] >= '0' && gb[i + 1] <= '9')
                len = 4;
        }
        len = std::min(len, gb.size() - i);
        t.chars.push_back(gb.substr(i, len));
        i += len;
    }
    return t;
}

std::string JoinChars(const GbText& t, size_t from, size_t count)
{
    std::string gb;
    // A range past the end stops at the last character, so asking for more characters than exist
    // returns the whole text.
    for (size_t i = from; i < from + count && i < t.chars.size(); ++i)
        gb += t.chars[i];
    if (!t.converted)
        return gb;
    std::string utf8;
    Gb18030ToUtf8(gb, utf8);
    return utf8;
}

using Chars = std::vector<std::string>;

bool MatchChars(const Chars& name, size_t nameFrom, const Chars& pattern)
{
    if (nameFrom + pattern.size() > name.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const std::string& n = name[nameFrom + i];
        const std::string& p = pattern[i];
        // A multi-byte pattern character must equal the name's exactly; a single-byte one matches
        // a Chinese character by its pinyin initial, or an ASCII character ignoring case.
        if (p.size() > 1) {
            if (p != n)
                return false;
        } else if (n.size() > 1) {
            char letter = static_cast<char>(tolower(static_cast<unsigned char>(p[0])));
            if (!PinyinInitialIs(static_cast<unsigned char>(n[0]), static_cast<unsigned char>(n[1]), letter))
                return false;
        } else if (tolower(static_cast<unsigned char>(p[0])) != tolower(static_cast<unsigned char>(n[0]))) {
            return false;
        }
    }
    return true;
}

struct PinyinRange {
    uint16_t first;
    uint16_t last;
    char letter;
};

// GB2312 level-1 characters are ordered by pinyin; each row is the range of one initial.
constexpr PinyinRange kPinyinTable[23] = {
    {0xB0A1, 0xB0C4, 'a'}, {0xB0C5, 0xB2C0, 'b'}, {0xB2C1, 0xB4ED, 'c'}, {0xB4EE, 0xB6E9, 'd'},
    {0xB6EA, 0xB7A1, 'e'}, {0xB7A2, 0xB8C0, 'f'}, {0xB8C1, 0xB9FD, 'g'}, {0xB9FE, 0xBBF6, 'h'},
    {0xBBF7, 0xBFA5, 'j'}, {0xBFA6, 0xC0AB, 'k'}, {0xC0AC, 0xC2E7, 'l'}, {0xC2E8, 0xC4C2, 'm'},
    {0xC4C3, 0xC5B5, 'n'}, {0xC5B6, 0xC5BD, 'o'}, {0xC5BE, 0xC6D9, 'p'}, {0xC6DA, 0xC8BA, 'q'},
    {0xC8BB, 0xC8F5, 'r'}, {0xC8F6, 0xCBF9, 's'}, {0xCBFA, 0xCDD9, 't'}, {0xCDDA, 0xCEF3, 'w'},
    {0xCEF4, 0xD1B8, 'x'}, {0xD1B9, 0xD4D0, 'y'}, {0xD4D1, 0xD7F9, 'z'},
};

} // namespace

int GbkCharCount(const char* text)
{
    return static_cast<int>(SplitChars(text).chars.size());
}

std::string GbkLeftChars(const char* text, int n)
{
    if (n <= 0)
        return {};
    // n counts characters, not bytes: 2 of a three-character name gives its first two whole
    // characters, back in UTF-8.
    return JoinChars(SplitChars(text), 0, static_cast<size_t>(n));
}

bool GbkMatchChars(const char* namePart, const char* patternPart)
{
    Chars name = SplitChars(namePart).chars;
    Chars pattern = SplitChars(patternPart).chars;
    // Both parts must have the same number of characters; each pair then matches as in MatchChars.
    return name.size() == pattern.size() && MatchChars(name, 0, pattern);
}

bool PinyinInitialIs(unsigned char lead, unsigned char second, char letter)
{
    // Second bytes below A1 are GBK's additions, which are not in pinyin order.
    if (second < 0xA1)
        return false;
    // The binary search finds the one range holding the two-byte code; a code outside every range
    // matches no letter.
    const unsigned code = lead * 256u + second;
    int low = 0, high = 22;
    while (low <= high) {
        int mid = (low + high) / 2;
        if (code < kPinyinTable[mid].first)
            high = mid - 1;
        else if (code > kPinyinTable[mid].last)
            low = mid + 1;
        else
            return kPinyinTable[mid].letter == letter;
    }
    return false;
}

bool MatchNameWithPinyin(const char* name, const char* pattern, char wildcard)
{
    // An empty name never matches and an empty pattern matches any other; a non-ASCII wildcard
    // could never equal one split character, so it is refused.
    if (!name || !*name || static_cast<unsigned char>(wildcard) >= 0x80)
        return false;
    if (!pattern || !*pattern)
        return true;
    const Chars nameChars = SplitChars(name).chars;
    const Chars pat = SplitChars(pattern).chars;
    const std::string wild(1, wildcard);

    std::vector<size_t> stars;
    for (size_t i = 0; i < pat.size(); ++i)
        if (pat[i] == wild)
            stars.push_back(i);
    if (stars.size() > 2)
        return false;

    Chars prefix, suffix, inner;
    bool usePrefix = false, useSuffix = false, useInner = false;
    // Without a wildcard the pattern must match the start of the name, so "ab" finds "abc".
    if (stars.empty()) {
        usePrefix = true;
        prefix = pat;
    } else if (stars.size() == 1) {
        if (pat.size() == 1)
            return true;
        size_t s = stars[0];
        if (s == 0) {
            useSuffix = true;
            suffix.assign(pat.begin() + 1, pat.end());
        } else if (s == pat.size() - 1) {
            usePrefix = true;
            prefix.assign(pat.begin(), pat.end() - 1);
        } else {
            usePrefix = useSuffix = true;
            prefix.assign(pat.begin(), pat.begin() + static_cast<long>(s));
            suffix.assign(pat.begin() + static_cast<long>(s) + 1, pat.end());
        }
    } else {
        if (pat.size() == 2)
            return true;
        // Two wildcards work only as the first and last character, as in "*bc*".
        if (stars[0] != 0 || stars[1] != pat.size() - 1)
            return false;
        useInner = true;
        inner.assign(pat.begin() + 1, pat.end() - 1);
        if (nameChars.size() < inner.size() + 2)
            return false;
    }
    if (prefix.size() > nameChars.size() || suffix.size() > nameChars.size())
        return false;

    // For "*bc*", "abcd" matches with "bc" at its second character, while "bcd" does not, since
    // the inner text may not start at the first.
    if (useInner) {
        // Starts from the name's second character; the inner text must end before its last.
        for (size_t start = 1; start + inner.size() <= nameChars.size() - 1; ++start)
            if (MatchChars(nameChars, start, inner))
                return true;
        return false;
    }
    if (usePrefix && !MatchChars(nameChars, 0, prefix))
        return false;
    // With one middle wildcard, "a*z" needs a name starting with a and ending with z.
    if (useSuffix && !MatchChars(nameChars, nameChars.size() - suffix.size(), suffix))
        return false;
    return true;
}
