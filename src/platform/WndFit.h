// Makes pages placed from fixed template rectangles read in any language. Those rectangles come
// from another platform: a combo box's height there is its drop-down's (the box itself is one line
// high), and captions were measured in another font and language. After a window is laid out (and
// again when it or a control moves, resizes or changes its text) one pass over its controls:
// - a combo box becomes one line high and its list shows as many rows as the template's height had
//   room for;
// - a combo box too narrow for its widest item, or a date or time picker too narrow for its value,
//   grows into free room beside it, else its font steps down;
// - a caption that does not fit grows into free room beside it, else its font steps down, else it
//   is elided with the whole text as its tool tip;
// - a list column is at least as wide as its heading; a list whose columns were laid out for its
//   width keeps them inside it (the headings' font steps down when they cannot all fit).
// The pass starts from the rectangle, font and text the page gave a control, so it never drifts.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <climits>
#include <vector>

class QComboBox;
class QEvent;
class QHeaderView;
class QWidget;

// A control that draws its own caption. The pass may widen it; the control then draws what
// WndFit::FitCaption gives for its size.
class IFitCaption {
public:
    virtual ~IFitCaption() = default;
    // The whole caption; empty when there is nothing to fit.
    virtual QString FitText() const = 0;
    // The font the caption is drawn in before any step down.
    virtual QFont FitFont() const = 0;
    // Where the caption is drawn in a control of this size.
    virtual QRect FitTextRect(const QSize& size) const = 0;
    // Qt text flags of the drawing (alignment, word wrap, mnemonics).
    virtual int FitTextFlags() const = 0;
};

namespace WndFit {

// How a caption is shown: the font, the text (the whole caption or elided) and whether it was cut.
struct Fitted {
    QFont font;
    QString text;
    bool elided = false;
};

// The caption as it fits `room` with these flags: the base font when it fits, else the largest
// smaller pixel size that fits (not below the readable floor), else elided at the floor size.
Fitted FitText(const QString& text, const QFont& base, const QRect& room, int flags);
// True when `text` drawn with `font` and `flags` fits `room` (wrapped texts: every line's width
// and all lines down to the last one's base line).
bool TextFits(const QString& text, const QFont& font, const QRect& room, int flags);
// The width of the text on one line, without mnemonic marks when the flags show them.
int TextWidth(const QString& text, const QFont& font, int flags);
// The smallest pixel size a caption of this base font steps down to.
int FloorPixelSize(const QFont& base);
int PixelSize(const QFont& font);

// What a control that draws its own caption draws at its current size.
Fitted FitCaption(const IFitCaption& ctrl, const QSize& size);

// The caption of a standard or own control as the pass sees it: the whole text, the font it is
// shown in, the text shown, and the rectangle it is drawn in. False for controls without one.
struct CaptionView {
    QString whole;
    QString shown;
    QFont font;
    QRect room;
    int flags = 0;
};
bool ViewCaption(QWidget* w, CaptionView& view);

// The font a page gave a control, before the pass stepped it down.
QFont PageFont(QWidget* w);

// The width a control needs to show all of its caption, its value (a date or time picker) or its
// widest item (a combo box) in its own font or in `font`; 0 for a control without any.
int NeededWidth(QWidget* w);
int NeededWidth(QWidget* w, const QFont& font);

// A control's place as a page gives it (x, y, width, height from the page's origin); a spot without
// a control keeps its room in a row empty.
struct Spot {
    QWidget* w;
    int x, y, width, height;
};

// Places rows of controls left to right from `origin`. A control keeps its place and width while
// its content (NeededWidth in the page's font) fits and the control before it leaves room; else it
// grows to its content, and the controls after it move right to stay `gap` apart. The first
// `aligned` controls of the rows stand in shared columns (one x for each such column in every
// row), so that labels and boxes line up. When the rows would run past `limit` (from the origin),
// every control gives up the same share of its growth, as little as keeps them inside (the pass
// then steps its font down). Returns the right edge of the widest row.
int FlowRows(const std::vector<std::vector<Spot>>& rows, size_t aligned, QPoint origin, int gap = 4, int limit = INT_MAX);

// A font given as the templates give one, by its cell height (a line's ascent and descent): the
// largest pixel size of the family whose line fits that height.
QFont FontForCellHeight(const QString& family, int cellHeight, QFont::Weight weight = QFont::Normal);

// The height of one line of a combo box.
int ComboLineHeight(QComboBox* box);
// The width a heading needs in a list's header.
int HeadingWidth(QHeaderView* header, int section);

// A list's columns fitted to their headings and, when they were laid out for the list's width, to
// the room inside its frame and scroll bar (see the pass above).
void FitColumns(QHeaderView* header);

// Runs the pass over a window's controls now.
void FitWindow(QWidget* window);
// The window layer's hook: every event of a window goes through here first.
void OnWindowEvent(QWidget* window, QEvent* e);

} // namespace WndFit
