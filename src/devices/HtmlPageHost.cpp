/*
 * Keeps a page as a map from element id to text, filled by a regular-expression scan in Load,
 * beside maps of click handlers and script functions that the dialog fills. Lookups, clicks and
 * calls go through these maps only.
 */
#include "devices/HtmlPageHost.h"

#include <QRegularExpression>

bool CHtmlPageHost::Load(const QString& html)
{
    // Loading replaces the elements but keeps the bound clicks and registered functions.
    m_elements.clear();
    m_bLoaded = !html.trimmed().isEmpty();
    if (!m_bLoaded)
        return false;
    // <tag ... id="X" ...>content</tag>; an element without content (input) starts empty.
    static const QRegularExpression element(R"re(<([A-Za-z][A-Za-z0-9]*)\b[^>]*\bid\s*=\s*"([^"]*)"[^>]*?(/?)>)re");
    static const QRegularExpression tags(R"(<[^>]*>)");
    auto it = element.globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString text;
        // Capture 3 is the slash of a self-closing tag, which keeps an empty text.
        if (m.captured(3).isEmpty()) {
            const QString close = "</" + m.captured(1);
            // The first "</tag" after the opening tag ends the content, so <div
            // id="a"><div>x</div>y</div> gives "x".
            const int end = html.indexOf(close, m.capturedEnd(0), Qt::CaseInsensitive);
            if (end >= 0)
                text = html.mid(m.capturedEnd(0), end - m.capturedEnd(0)).remove(tags).trimmed();
        }
        // A repeated id keeps the later element's text.
        m_elements[m.captured(2)] = text;
    }
    return true;
}

QString CHtmlPageHost::GetElementText(const QString& id) const
{
    auto it = m_elements.find(id);
    return it == m_elements.end() ? QString() : it->second;
}

bool CHtmlPageHost::SetElementText(const QString& id, const QString& text)
{
    auto it = m_elements.find(id);
    if (it == m_elements.end())
        return false;
    it->second = text;
    return true;
}

bool CHtmlPageHost::Click(const QString& id)
{
    auto it = m_clicks.find(id);
    if (it == m_clicks.end() || !HasElement(id))
        return false;
    it->second();
    return true;
}

bool CHtmlPageHost::CallFunction(const QString& name, const QStringList& args, QString* result)
{
    if (!m_bLoaded)
        return false;
    auto it = m_functions.find(name);
    if (it == m_functions.end() || !it->second)
        return false;
    QString value;
    if (!it->second(args, &value))
        return false;
    if (result)
        *result = value;
    return true;
}
