#include "platform/XmlGuard.h"

#include "platform/Text.h"

#include <cstring>
#include <string>
#include <tinyxml.h>

namespace {

// The parser's white space.
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// A byte that starts a name for the parser: ASCII letters, '_', and every byte from 127 on, which
// the parser takes for letters.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 127; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'; }
// Names in a declaration are ASCII.
bool IsDeclNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool IsDeclNameChar(unsigned char c)
{
    return IsDeclNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Walks a text node by node as TinyXML's parser does, counting how deep elements nest. Each node
// kind ends where the parser ends it: a comment at the first "-->" after "<!--", an unknown node
// ("<!DOCTYPE", "<?pi", "<1") at its first '>' whatever quotes it holds, a start tag at its '>'
// outside quoted values. Where the parser's own reading would be harder to follow (an unquoted
// value with a quote, a declaration beyond the plain "<?xml name="value" ...?>"), or where it
// would fail anyway, the text is refused: refusing is always safe, a node read differently is not.
class XmlScan {
public:
    XmlScan(std::string_view s, const XmlLimits& limits) : m_s(s), m_n(s.size()), m_limits(limits) {}

    XmlRefusal Run()
    {
        for (;;) {
            if (m_depth == 0) {
                m_i = SkipTopSpace(m_i);
                // Text outside every element ends the parser's work, and the scan's.
                if (m_i >= m_n || m_s[m_i] != '<')
                    return XmlRefusal::None;
            } else {
                const size_t lt = m_s.find('<', m_i);
                if (lt == std::string_view::npos)
                    return XmlRefusal::Malformed;   // an element left open
                m_i = lt;
                if (At(m_i, "</")) {
                    if (!EndTag())
                        return XmlRefusal::Malformed;
                    continue;
                }
            }
            const XmlRefusal r = Node();
            if (r != XmlRefusal::None)
                return r;
        }
    }

private:
    bool At(size_t i, const char* lit) const { return m_s.compare(i, std::strlen(lit), lit) == 0; }
    bool AtNoCase(size_t i, const char* lit) const
    {
        const size_t len = std::strlen(lit);
        if (i + len > m_n)
            return false;
        for (size_t k = 0; k < len; ++k) {
            unsigned char a = static_cast<unsigned char>(m_s[i + k]);
            if (a >= 'A' && a <= 'Z')
                a = static_cast<unsigned char>(a - 'A' + 'a');
            if (a != static_cast<unsigned char>(lit[k]))
                return false;
        }
        return true;
    }
    size_t SkipSpace(size_t i) const
    {
        while (i < m_n && IsSpace(static_cast<unsigned char>(m_s[i])))
            ++i;
        return i;
    }
    // Between nodes outside the root the parser also steps over U+FEFF, U+FFFE and U+FFFF.
    size_t SkipTopSpace(size_t i) const
    {
        for (;;) {
            if (i < m_n && IsSpace(static_cast<unsigned char>(m_s[i]))) {
                ++i;
            } else if (At(i, "\xEF\xBB\xBF") || At(i, "\xEF\xBF\xBE") || At(i, "\xEF\xBF\xBF")) {
                i += 3;
            } else {
                return i;
            }
        }
    }
    size_t NameEnd(size_t i) const
    {
        while (i < m_n && IsNameChar(static_cast<unsigned char>(m_s[i])))
            ++i;
        return i;
    }
    // Moves past the first `end` after `from`; false when there is none.
    bool SkipPast(size_t from, std::string_view end)
    {
        const size_t e = m_s.find(end, from);
        if (e == std::string_view::npos)
            return false;
        m_i = e + end.size();
        return true;
    }

    bool EndTag()
    {
        const size_t nameEnd = NameEnd(m_i + 2);
        if (nameEnd == m_i + 2)
            return false;
        const size_t j = SkipSpace(nameEnd);
        if (j >= m_n || m_s[j] != '>')
            return false;
        m_i = j + 1;
        --m_depth;
        return true;
    }

    // The node at m_i, a '<', in the order the parser tells node kinds apart.
    XmlRefusal Node()
    {
        if (AtNoCase(m_i, "<?xml"))
            return Declaration() ? XmlRefusal::None : XmlRefusal::Malformed;
        if (At(m_i, "<!--"))
            return SkipPast(m_i + 4, "-->") ? XmlRefusal::None : XmlRefusal::Malformed;
        if (At(m_i, "<![CDATA["))
            return SkipPast(m_i + 9, "]]>") ? XmlRefusal::None : XmlRefusal::Malformed;
        if (m_i + 1 < m_n && IsNameStart(static_cast<unsigned char>(m_s[m_i + 1])))
            return StartTag();
        // Anything else is a node the parser keeps unread up to its first '>'.
        return SkipPast(m_i + 1, ">") ? XmlRefusal::None : XmlRefusal::Malformed;
    }

    XmlRefusal StartTag()
    {
        size_t j = NameEnd(m_i + 1);
        int attributes = 0;
        for (;;) {
            j = SkipSpace(j);
            if (j >= m_n)
                return XmlRefusal::Malformed;
            const unsigned char c = static_cast<unsigned char>(m_s[j]);
            if (c == '/' || c == '>') {
                if (m_depth + 1 > m_limits.maxDepth)
                    return XmlRefusal::TooDeep;
                if (c == '/') {
                    if (j + 1 >= m_n || m_s[j + 1] != '>')
                        return XmlRefusal::Malformed;
                    m_i = j + 2;
                } else {
                    ++m_depth;
                    m_i = j + 1;
                }
                return XmlRefusal::None;
            }
            if (!IsNameStart(c))
                return XmlRefusal::Malformed;
            j = SkipSpace(NameEnd(j));
            if (j >= m_n || m_s[j] != '=')
                return XmlRefusal::Malformed;
            j = SkipSpace(j + 1);
            if (j >= m_n)
                return XmlRefusal::Malformed;
            if (m_s[j] == '"' || m_s[j] == '\'') {
                const size_t close = m_s.find(m_s[j], j + 1);
                if (close == std::string_view::npos)
                    return XmlRefusal::Malformed;
                j = close + 1;
            } else {
                // An unquoted value ends at white space, '/' or '>'; a quote in it is an error.
                while (j < m_n && !IsSpace(static_cast<unsigned char>(m_s[j])) && m_s[j] != '/' && m_s[j] != '>') {
                    if (m_s[j] == '"' || m_s[j] == '\'')
                        return XmlRefusal::Malformed;
                    ++j;
                }
                if (j >= m_n)
                    return XmlRefusal::Malformed;
            }
            if (++attributes > m_limits.maxAttributes)
                return XmlRefusal::TooManyAttributes;
        }
    }

    // Only the plain form: "<?xml" (white space, name, '=', a quoted value without white space,
    // quotes, '<', '>' or '&')* and "?>", "/>" or ">". The parser reads a declaration by its own
    // rules, which follow quotes only behind some names; in this form both readings end at the
    // same '>'.
    bool Declaration()
    {
        size_t j = m_i + 5;
        for (;;) {
            const size_t k = SkipSpace(j);
            // "?>", or the "/>" of files written that way, or a bare '>'.
            if (At(k, "?>") || At(k, "/>") || At(k, ">")) {
                m_i = k + (m_s[k] == '>' ? 1 : 2);
                return true;
            }
            if (k == j || k >= m_n || !IsDeclNameStart(static_cast<unsigned char>(m_s[k])))
                return false;
            j = k;
            while (j < m_n && IsDeclNameChar(static_cast<unsigned char>(m_s[j])))
                ++j;
            j = SkipSpace(j);
            if (j >= m_n || m_s[j] != '=')
                return false;
            j = SkipSpace(j + 1);
            if (j >= m_n || (m_s[j] != '"' && m_s[j] != '\''))
                return false;
            const char quote = m_s[j++];
            while (j < m_n && m_s[j] != quote) {
                const unsigned char c = static_cast<unsigned char>(m_s[j]);
                if (c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || IsSpace(c))
                    return false;
                ++j;
            }
            if (j >= m_n)
                return false;
            ++j;
        }
    }

    std::string_view m_s;
    size_t m_n;
    const XmlLimits& m_limits;
    size_t m_i = 0;
    int m_depth = 0;
};

} // namespace

XmlRefusal CheckXmlText(std::string_view text, const XmlLimits& limits)
{
    if (text.size() > limits.maxBytes)
        return XmlRefusal::TooLarge;
    // The parser's UTF-8 mode steps over a whole sequence by its lead byte: a cut sequence would
    // make it step past the end of the text, and a NUL would end the text early.
    if (text.find('\0') != std::string_view::npos || !IsValidUtf8(text))
        return XmlRefusal::NotText;
    return XmlScan(text, limits).Run();
}

XmlRefusal ParseGuardedXml(std::string_view text, TiXmlDocument& doc, const XmlLimits& limits)
{
    doc.Clear();
    doc.ClearError();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.remove_prefix(3);
    const XmlRefusal r = CheckXmlText(text, limits);
    if (r != XmlRefusal::None)
        return r;
    const std::string copy(text);
    doc.Parse(copy.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        // Half a tree is no answer.
        doc.Clear();
        return XmlRefusal::Malformed;
    }
    return XmlRefusal::None;
}

const char* XmlRefusalText(XmlRefusal r)
{
    switch (r) {
    case XmlRefusal::None: return "readable";
    case XmlRefusal::TooLarge: return "too large";
    case XmlRefusal::NotText: return "not UTF-8 text";
    case XmlRefusal::TooDeep: return "nested too deep";
    case XmlRefusal::TooManyAttributes: return "too many attributes on one element";
    case XmlRefusal::Malformed: return "not well-formed";
    }
    return "not readable";
}
