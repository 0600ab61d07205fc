// What a page test asks of every shown window, control by control:
// - no two visible sibling controls overlap (frames, lines and pictures stand behind controls);
// - every caption fits the room its control draws it in, or is elided with the whole text as its
//   tool tip;
// - every list column is at least as wide as its heading (and, as a drawn text, shows it whole);
// - every combo box is one line high and shows its widest item; every date or time picker shows
//   its whole value;
// - every text a widget draws (standard or own paint) lies inside that widget and inside what its
//   paint lets through, and reads on what is painted behind it (contrast at least 4.5 to 1, the
//   usual accessibility rule; disabled controls are exempt from contrast, as that rule says).
// Faults are collected as text, one line per fault, with where it was seen. QV_PAGE_DEBUG=<text>
// prints every drawn text that contains it, with its ink and clip (to see why a check fires).
#pragma once

#include "PaintRecorder.h"

#include "platform/Wnd.h"
#include "platform/WndFit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <map>
#include <tuple>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace pagecheck {

inline std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

inline std::string RectText(const QRect& r)
{
    return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height()) + ")";
}

inline std::string Describe(QWidget* w)
{
    std::string name = w->metaObject()->className();
    if (!w->objectName().isEmpty())
        name += "#" + Utf8(w->objectName());
    QString text;
    if (auto* own = dynamic_cast<IFitCaption*>(w))
        text = own->FitText();
    else if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    if (!text.isEmpty())
        name += " \"" + Utf8(text) + "\"";
    return name + " " + RectText(w->geometry());
}

inline std::string ClassOf(QWidget* w)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*w).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(*w).name();
    std::free(name);
    return out;
}

// The windows from the top down to this control's window.
inline std::string PathOf(QWidget* w)
{
    std::string path;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (dynamic_cast<CWndCore*>(p) || p->isWindow())
            path = ClassOf(p) + (path.empty() ? "" : "/") + path;
    return path;
}

inline bool IsLine(QWidget* w)
{
    auto* f = qobject_cast<QFrame*>(w);
    return f && (f->frameShape() == QFrame::HLine || f->frameShape() == QFrame::VLine);
}

// Frames, lines and pictures stand behind the controls.
inline bool IsBackdrop(QWidget* w)
{
    if (qobject_cast<QGroupBox*>(w) || IsLine(w))
        return true;
    auto* label = qobject_cast<QLabel*>(w);
    return label && !label->pixmap().isNull();
}

// Qt's compound controls keep their inner parts to themselves.
inline bool LooksInside(QWidget* w)
{
    return !qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractScrollArea*>(w) && !qobject_cast<QAbstractSpinBox*>(w) &&
           !qobject_cast<QTabBar*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w);
}

inline QString NoMnemonic(QString text)
{
    text.replace(QLatin1String("&&"), QString(QChar(1)));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(1), QLatin1Char('&'));
    return text;
}

// The room a standard control draws its caption in, measured here from the style.
inline bool StandardCaption(QWidget* w, QString& text, QRect& room, int& flags)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        if (text.isEmpty() || !label->pixmap().isNull() || Qt::mightBeRichText(text))
            return false;
        room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->indent() > 0) {
            if (label->alignment() & Qt::AlignRight)
                room.adjust(0, 0, -label->indent(), 0);
            else if (!(label->alignment() & Qt::AlignHCenter))
                room.adjust(label->indent(), 0, 0, 0);
        }
        flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
        return true;
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) ||
        (qobject_cast<QPushButton*>(w) && !dynamic_cast<IFitCaption*>(w))) {
        auto* b = static_cast<QAbstractButton*>(w);
        text = b->text();
        if (text.isEmpty())
            return false;
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = text;
        const QStyle::SubElement e = qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                                     : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                                      : QStyle::SE_PushButtonContents;
        room = b->style()->subElementRect(e, &opt, b);
        flags = Qt::TextShowMnemonic;
        text = NoMnemonic(text);
        return true;
    }
    return false;
}

inline bool Fits(const QString& text, const QFont& font, const QRect& room, int flags)
{
    const QFontMetrics fm(font);
    if (flags & Qt::TextWordWrap) {
        const QRect br = fm.boundingRect(QRect(0, 0, room.width(), 100000), (flags & ~Qt::AlignVertical_Mask) | Qt::AlignTop, text);
        return br.width() <= room.width() && br.height() - fm.descent() <= room.height();
    }
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest <= room.width();
}

// Relative luminance and contrast as the web's accessibility rules define them.
inline double Luminance(QColor c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

inline double Contrast(QColor a, QColor b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour painted behind a text: the median (by luminance) of the pixels under the part of its
// ink that shows.
inline bool ColourBehind(const QImage& behind, const QRegion& shown, QColor& out)
{
    std::vector<QRgb> pixels;
    for (const QRect& part : shown & QRegion(behind.rect()))
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x)
                pixels.push_back(behind.pixel(x, y));
    if (pixels.empty())
        return false;
    std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end(),
                     [](QRgb a, QRgb b) { return Luminance(QColor(a)) < Luminance(QColor(b)); });
    out = QColor(pixels[pixels.size() / 2]);
    return true;
}

// The text a picker shows and the room of its edit field.
inline int LineEditRoom(QLineEdit* edit)
{
    // QLineEdit keeps two pixels each side and one for the cursor inside its contents.
    const QMargins m = edit->textMargins();
    return edit->contentsRect().width() - m.left() - m.right() - 2 * 2 - 1;
}

inline bool InsideScrollViewport(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()))
            if (area->viewport() == p)
                return true;
    return false;
}

template <class T>
T* AncestorOf(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* t = qobject_cast<T*>(p))
            return t;
    return nullptr;
}

class PageChecker {
public:
    // Where the next windows are seen (the language, screen size and page), for the fault lines.
    void SetWhere(const std::string& where) { m_strWhere = where; }

    // Every check on one shown window and everything inside it.
    void CheckWindow(QWidget* window)
    {
        if (!window || !window->isVisible() || window->width() <= 0 || window->height() <= 0)
            return;
        CheckTree(window);
        CheckDrawnTexts(window);
    }

    // Every visible top-level window now.
    void CheckShown()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                CheckWindow(top);
    }

    void Fault(const std::string& what) { m_faults.insert(m_strWhere + ": " + what); }

    std::string Report() const
    {
        std::string out;
        for (const std::string& f : m_faults)
            out += f + "\n";
        return out;
    }

    std::set<std::string> m_faults;
    // Captions by whole text: the largest pixel size each was shown at, and those shown elided.
    std::map<std::string, int> m_shown;
    std::set<std::string> m_elided;
    // Texts seen drawn (for tests that look for a particular one).
    std::set<std::string> m_drawn;
    int m_nTextsChecked = 0;

private:
    void CheckTree(QWidget* parent)
    {
        std::vector<QWidget*> kids;
        for (QObject* o : parent->children())
            if (o->isWidgetType()) {
                auto* w = static_cast<QWidget*>(o);
                if (!w->isWindow() && !w->isHidden() && w->width() > 0 && w->height() > 0)
                    kids.push_back(w);
            }
        for (size_t i = 0; i < kids.size(); ++i)
            for (size_t j = i + 1; j < kids.size(); ++j)
                if (!IsBackdrop(kids[i]) && !IsBackdrop(kids[j]) && kids[i]->geometry().intersects(kids[j]->geometry()))
                    Fault(PathOf(kids[i]) + ": " + Describe(kids[i]) + " overlaps " + Describe(kids[j]));
        // A control runs past the window or frame that holds it: its edge is cut off.
        if (!qobject_cast<QAbstractScrollArea*>(parent->parentWidget()) && !qobject_cast<QStackedWidget*>(parent))
            for (QWidget* w : kids)
                if (!IsBackdrop(w) && !parent->rect().contains(w->geometry()))
                    Fault(PathOf(w) + ": " + Describe(w) + " runs past the edge of " + Describe(parent));
        for (QWidget* w : kids) {
            CheckCaption(w);
            CheckControl(w);
            if (LooksInside(w))
                CheckTree(w);
        }
    }

    void CheckCaption(QWidget* w)
    {
        if (IsBackdrop(w))
            return;
        QString whole, shown;
        QFont font = w->font();
        QRect room;
        int flags = 0;
        if (auto* own = dynamic_cast<IFitCaption*>(w)) {
            whole = own->FitText();
            if (whole.isEmpty())
                return;
            const WndFit::Fitted fit = WndFit::FitCaption(*own, w->size());
            shown = fit.text;
            font = fit.font;
            room = own->FitTextRect(w->size());
            flags = own->FitTextFlags() & (Qt::TextWordWrap | Qt::AlignHorizontal_Mask);
        } else {
            if (!StandardCaption(w, shown, room, flags))
                return;
            whole = shown;
            // A caption the layer elided keeps its whole text in the tool tip.
            if (shown.endsWith(QChar(0x2026)))
                whole = w->toolTip();
        }
        if (!Fits(shown, font, room, flags))
            Fault(PathOf(w) + ": caption does not fit: " + Describe(w) + " in " + std::to_string(room.width()) + "x" +
                  std::to_string(room.height()) + " at " + std::to_string(QFontInfo(font).pixelSize()) + "px");
        if (shown != whole || shown.endsWith(QChar(0x2026))) {
            m_elided.insert(Utf8(whole));
            if (w->toolTip().isEmpty() || (!whole.isEmpty() && w->toolTip() != whole))
                Fault(PathOf(w) + ": elided caption without its whole text as tool tip: " + Describe(w));
        }
        m_shown[Utf8(whole)] = std::max(m_shown[Utf8(whole)], QFontInfo(font).pixelSize());
    }

    void CheckHeader(QWidget* w, QHeaderView* header)
    {
        if (!header || header->isHidden() || !header->model())
            return;
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            const QString heading = header->model()->headerData(i, Qt::Horizontal).toString();
            const int need = header->fontMetrics().horizontalAdvance(heading) + 2 * margin;
            if (header->sectionSize(i) < need)
                Fault(PathOf(w) + ": column \"" + Utf8(heading) + "\" narrower than its heading (" +
                      std::to_string(header->sectionSize(i)) + " < " + std::to_string(need) + ")");
        }
    }

    void CheckControl(QWidget* w)
    {
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            if (box->height() > box->sizeHint().height())
                Fault(PathOf(w) + ": combo box taller than one line: " + Describe(w));
            QStyleOptionComboBox opt;
            opt.initFrom(box);
            opt.editable = box->isEditable();
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
            const int room = box->isEditable() && box->lineEdit() ? LineEditRoom(box->lineEdit()) : field.width() - 2;
            for (int i = 0; i < box->count(); ++i) {
                const int need = box->fontMetrics().horizontalAdvance(box->itemText(i));
                if (need > room)
                    Fault(PathOf(w) + ": combo box cuts its item \"" + Utf8(box->itemText(i)) + "\" (" + std::to_string(need) +
                          " > " + std::to_string(room) + "): " + Describe(w));
            }
        }
        if (auto* picker = qobject_cast<QDateTimeEdit*>(w)) {
            QLineEdit* edit = picker->findChild<QLineEdit*>();
            const QString text = edit ? edit->displayText() : picker->text();
            const int need = picker->fontMetrics().horizontalAdvance(text);
            const int room = edit ? LineEditRoom(edit) : picker->width();
            if (need > room)
                Fault(PathOf(w) + ": picker cuts its value \"" + Utf8(text) + "\" (" + std::to_string(need) + " > " +
                      std::to_string(room) + "): " + Describe(w));
        }
        if (auto* table = qobject_cast<QTableView*>(w))
            CheckHeader(w, table->horizontalHeader());
        else if (auto* tree = qobject_cast<QTreeView*>(w))
            CheckHeader(w, tree->header());
        if (auto* bar = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < bar->count(); ++i) {
                const QRect tab = bar->tabRect(i);
                const QString text = bar->tabText(i);
                // Horizontally: a tab one or two pixels taller than its bar still reads.
                if (tab.left() < 0 || tab.right() > bar->width() - 1)
                    Fault(PathOf(w) + ": tab \"" + Utf8(text) + "\" out of its bar");
                else if (bar->fontMetrics().horizontalAdvance(text) > tab.width() && bar->tabToolTip(i) != text)
                    Fault(PathOf(w) + ": tab \"" + Utf8(text) + "\" cut without its whole text as tool tip");
            }
    }

    // The visible part of a widget, in its window's coordinates.
    static QRect VisibleRect(QWidget* w, QWidget* window)
    {
        QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            r &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        return r & window->rect();
    }

    void CheckDrawnTexts(QWidget* window)
    {
        const RenderedWindow shot = RenderWithoutText(window);
        // A text may be drawn in parts under different clips (a selection over it): what shows of it
        // is what its draws let through together.
        std::map<std::tuple<QWidget*, QString, int, int>, QRegion> shownOf;
        for (const DrawnText& t : shot.texts) {
            const QRect r = t.ink.toAlignedRect();
            shownOf[{t.widget.data(), t.text, r.x(), r.y()}] += t.clip;
        }
        for (const DrawnText& t : shot.texts) {
            QWidget* w = t.widget ? t.widget.data() : window;
            if (!w->isVisible())
                continue;
            ++m_nTextsChecked;
            m_drawn.insert(Utf8(t.text));
            if (const char* dbg = std::getenv("QV_PAGE_DEBUG"); dbg && t.text.contains(QString::fromUtf8(dbg)))
                std::fprintf(stderr, "DEBUG %s: %s ink %s clip %s widget %s\n", m_strWhere.c_str(), Utf8(t.text).c_str(),
                             RectText(t.ink.toAlignedRect()).c_str(), RectText(t.clip.boundingRect()).c_str(),
                             Describe(w).c_str());
            // Anti-aliasing may touch one pixel beyond the ink's whole pixels.
            const QRect ink = t.ink.toAlignedRect().adjusted(1, 1, -1, -1);
            if (ink.isEmpty())
                continue;
            // The control that owns the text: a compound control's inner part reports its owner.
            QWidget* owner = w;
            for (QWidget* p = w; p && p != window; p = p->parentWidget())
                if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractScrollArea*>(p)) {
                    owner = p;
                    break;
                }
            const std::string who = PathOf(owner) + ": " + Describe(owner) + " draws \"" + Utf8(t.text) + "\"";
            const QRect inside = VisibleRect(w, window);
            const bool viewport = InsideScrollViewport(w);
            auto* area = AncestorOf<QAbstractScrollArea>(w);
            const bool scrollsSideways = area && area->horizontalScrollBar() && area->horizontalScrollBar()->isVisible();
            // A plain edit box scrolls what the operator typed; rows of a list scroll under its edge.
            const bool plainEdit = qobject_cast<QLineEdit*>(w) && !AncestorOf<QAbstractSpinBox>(w) && !AncestorOf<QComboBox>(w);
            const QRect whole = t.ink.toAlignedRect();
            const QRegion shown = shownOf[{t.widget.data(), t.text, whole.x(), whole.y()}];
            const QRect clip = shown.boundingRect();
            const bool horizontalOnly = viewport;
            if (!(plainEdit || (viewport && scrollsSideways))) {
                const bool outside = horizontalOnly ? (ink.left() < inside.left() || ink.right() > inside.right())
                                                    : !inside.contains(ink);
                if (outside)
                    Fault(who + " outside it: ink " + RectText(ink) + " in " + RectText(inside));
                else if (!shown.isEmpty()) {
                    const bool cut = horizontalOnly ? (ink.left() < clip.left() || ink.right() > clip.right())
                                                    : !(QRegion(ink) - shown).isEmpty();
                    if (cut)
                        Fault(who + " cut by its paint: ink " + RectText(ink) + " shown " + RectText(clip));
                }
            }
            CheckRunsInto(t, owner, ink, window, who);
            if (!owner->isEnabled() || !w->isEnabled())
                continue;
            QColor behind;
            if (!ColourBehind(shot.behind, QRegion(ink & inside) & t.clip, behind))
                continue;
            const double ratio = Contrast(t.colour, behind);
            if (ratio < 4.5) {
                char line[128];
                std::snprintf(line, sizeof line, " reads poorly: %s on %s (%.2f:1)", Utf8(t.colour.name()).c_str(),
                              Utf8(behind.name()).c_str(), ratio);
                Fault(who + line);
            }
        }
    }

    // A text keeps three pixels from the controls beside its own (a label that touches the box it
    // names, or legend texts that run together, do not read as separate).
    void CheckRunsInto(const DrawnText& t, QWidget* owner, const QRect& ink, QWidget* window, const std::string& who)
    {
        QWidget* parent = owner->parentWidget();
        if (!parent || owner == window || IsBackdrop(owner))
            return;
        const QRect near = ink.adjusted(-3, 0, 3, 0);
        for (QObject* o : parent->children()) {
            if (!o->isWidgetType() || o == owner)
                continue;
            auto* s = static_cast<QWidget*>(o);
            if (s->isWindow() || !s->isVisible() || IsBackdrop(s))
                continue;
            const QRect r(s->mapTo(window, QPoint(0, 0)), s->size());
            if (near.intersects(r))
                Fault(who + " runs into " + Describe(s));
        }
        (void)t;
    }

    std::string m_strWhere;
};

} // namespace pagecheck
