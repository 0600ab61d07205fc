// A static text drawn without any background, so that the dialog's skin shows through. Its
// static style word (the SS_* bits a dialog template gives) decides alignment, wrapping,
// ellipsis and "&" handling.
#pragma once

#include "platform/WinTypes.h"
#include "platform/WndFit.h"

#include <QLabel>

constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD SS_CENTERIMAGE = 0x200;
constexpr DWORD SS_ENDELLIPSIS = 0x4000;
constexpr DWORD SS_PATHELLIPSIS = 0x8000;
constexpr DWORD SS_WORDELLIPSIS = 0xC000;
constexpr DWORD SS_ELLIPSISMASK = 0xC000;

class CTransparentStatic : public QLabel, public IFitCaption {
    Q_OBJECT
public:
    // How a text is drawn for a static style: Qt text flags and the ellipsis, if any.
    struct TextFormat {
        int flags;
        bool elide;
        Qt::TextElideMode elideMode;
    };
    static TextFormat FormatForStyle(DWORD style);

    explicit CTransparentStatic(QWidget* parent = nullptr) : QLabel(parent) {}

    void SetTextW(const QString& text) { setText(text); }
    void SetText(const char* text) { setText(QString::fromUtf8(text ? text : "")); }
    // Paints the current text at once.
    void PaintText() { repaint(); }
    void SetStaticStyle(DWORD style)
    {
        m_dwStyle = style;
        update();
    }
    DWORD GetStaticStyle() const { return m_dwStyle; }

    // The text as the page pass fits it, drawn as the style word says.
    QString FitText() const override { return text(); }
    QFont FitFont() const override { return font(); }
    QRect FitTextRect(const QSize& size) const override { return QRect(QPoint(0, 0), size); }
    int FitTextFlags() const override { return FormatForStyle(m_dwStyle).flags; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    DWORD m_dwStyle = 0;
};
