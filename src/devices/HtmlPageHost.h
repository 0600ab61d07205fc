// A small host for the device pages' HTML: no browser engine. It keeps the page's elements by id
// with their texts, dispatches clicks on named elements to the dialog, and calls the page's
// script functions by name (functions the page's provider registers). Everything runs on the
// user-interface thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

class CHtmlPageHost {
public:
    using ScriptFunction = std::function<bool(const QStringList& args, QString* result)>;

    // Loads a page: every element with an id="..." attribute becomes an element whose text is
    // its content between the tags (tags inside removed). False for an empty page.
    bool Load(const QString& html);
    bool HasDocument() const { return m_bLoaded; }

    bool HasElement(const QString& id) const { return m_elements.count(id) != 0; }
    QString GetElementText(const QString& id) const;
    // Writes an element's text; false when the page has no such element.
    bool SetElementText(const QString& id, const QString& text);

    // Clicks: the dialog binds handlers to element ids; Click runs the one bound (false: none).
    void BindClick(const QString& id, std::function<void()> handler) { m_clicks[id] = std::move(handler); }
    bool Click(const QString& id);

    // Script functions of the loaded page, by name.
    void RegisterFunction(const QString& name, ScriptFunction fn) { m_functions[name] = std::move(fn); }
    // Calls a function with string arguments; false without a document, without the function or
    // when the function fails. The function's value goes to *result when asked for.
    bool CallFunction(const QString& name, const QStringList& args, QString* result = nullptr);

private:
    bool m_bLoaded = false;
    std::map<QString, QString> m_elements;
    std::map<QString, std::function<void()>> m_clicks;
    std::map<QString, ScriptFunction> m_functions;
};
