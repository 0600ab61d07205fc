#include "platform/WndFit.h"

#include "platform/TextColour.h"
#include "platform/Wnd.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QChildEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionHeader>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace WndFit {

namespace {

// What the pass remembers on a control: the font and text the page gave it and what the pass made
// of them, so that a later pass starts from the page's own font and text again. Rectangles need
// no memory: a grown or trimmed control fits, so a later pass leaves it, and a page that lays
// itself out again places every control anew.
constexpr char kBaseFont[] = "qvFitBaseFont";
constexpr char kFitFont[] = "qvFitFont";
constexpr char kWholeText[] = "qvFitWholeText";
constexpr char kShownText[] = "qvFitShownText";
constexpr char kOwnTip[] = "qvFitTip";
constexpr char kPending[] = "qvFitPending";
constexpr char kWatched[] = "qvFitWatched";
constexpr char kDropHeight[] = "qvFitDropHeight";

// Pixels kept free between a grown caption and its neighbour.
constexpr int kGap = 2;
// A text's ink may reach a pixel past its advance on either side.
constexpr int kInkSlack = 2;

int g_nPassDepth = 0;

bool IsWindowLayer(QWidget* w) { return dynamic_cast<CWndCore*>(w) != nullptr; }

// The window whose pass covers this control.
QWidget* OwnerWindow(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (IsWindowLayer(p) || p->isWindow())
            return p;
    return nullptr;
}

void Schedule(QWidget* window);

class Watcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (!obj->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(obj);
        switch (e->type()) {
        case QEvent::Resize:
            if (auto* box = qobject_cast<QComboBox*>(w))
                if (box->height() > ComboLineHeight(box)) {
                    // Placed from a template: the box is one line high from the start, so no
                    // paint ever shows it as tall as its list.
                    const QRect base = box->geometry();
                    box->setProperty(kDropHeight, base.height());
                    box->setGeometry(QRect(base.topLeft(), QSize(base.width(), ComboLineHeight(box))));
                }
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
            if (QWidget* owner = IsWindowLayer(w) ? w : OwnerWindow(w))
                Schedule(owner);
            break;
        default:
            break;
        }
        return false;
    }
};

Watcher* TheWatcher()
{
    static QPointer<Watcher> watcher;
    if (!watcher && QCoreApplication::instance())
        watcher = new Watcher(QCoreApplication::instance());
    return watcher;
}

void Watch(QWidget* w)
{
    if (w->property(kWatched).toBool())
        return;
    if (Watcher* watcher = TheWatcher()) {
        w->setProperty(kWatched, true);
        w->installEventFilter(watcher);
    }
}

void Schedule(QWidget* window)
{
    if (g_nPassDepth > 0 || window->property(kPending).toBool())
        return;
    window->setProperty(kPending, true);
    QMetaObject::invokeMethod(
        window,
        [window]() {
            window->setProperty(kPending, false);
            FitWindow(window);
        },
        Qt::QueuedConnection);
}

QFont BaseFont(QWidget* w)
{
    const QVariant fit = w->property(kFitFont);
    if (fit.isValid() && fit.value<QFont>() == w->font())
        return w->property(kBaseFont).value<QFont>();
    return w->font();
}

bool IsLine(QWidget* w)
{
    auto* f = qobject_cast<QFrame*>(w);
    return f && (f->frameShape() == QFrame::HLine || f->frameShape() == QFrame::VLine);
}

bool IsPicture(QWidget* w)
{
    auto* label = qobject_cast<QLabel*>(w);
    return label && !label->pixmap().isNull();
}

// Frames and pictures stand behind controls; they neither overlap nor get fitted as captions.
bool IsDecoration(QWidget* w) { return qobject_cast<QGroupBox*>(w) || IsLine(w) || IsPicture(w); }

// Plain holders of controls whose children form a sibling set of their own.
bool IsContainer(QWidget* w)
{
    if (IsWindowLayer(w))
        return false;
    const QMetaObject* m = w->metaObject();
    return m == &QWidget::staticMetaObject || m == &QFrame::staticMetaObject || m == &QStackedWidget::staticMetaObject ||
           qobject_cast<QGroupBox*>(w) != nullptr;
}

QString StripForWidth(const QString& text, int flags)
{
    if (!(flags & Qt::TextShowMnemonic))
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
                out += QLatin1Char('&');
            ++i;
            if (i < text.size() && text[i] != QLatin1Char('&'))
                out += text[i];
            continue;
        }
        out += text[i];
    }
    return out;
}

QStyleOptionButton ButtonOption(QAbstractButton* b, const QSize& size)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.rect = QRect(QPoint(0, 0), size);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    return opt;
}

// The text rectangle and flags of a standard control of this size; false when it has no caption
// the pass fits.
bool StandardRoom(QWidget* w, const QSize& size, QRect& room, int& flags)
{
    const QRect all(QPoint(0, 0), size);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (IsPicture(label) || label->text().isEmpty() || label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return false;
        const QMargins m = label->contentsMargins();
        const int frame = label->frameWidth();
        room = all.adjusted(m.left() + frame, m.top() + frame, -m.right() - frame, -m.bottom() - frame);
        const int margin = label->margin();
        room.adjust(margin, margin, -margin, -margin);
        // An indent keeps the text off the aligned edge.
        if (label->indent() > 0) {
            if (label->alignment() & Qt::AlignRight)
                room.adjust(0, 0, -label->indent(), 0);
            else if (!(label->alignment() & Qt::AlignHCenter))
                room.adjust(label->indent(), 0, 0, 0);
        }
        flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine);
        return true;
    }
    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
        auto* b = static_cast<QAbstractButton*>(w);
        if (b->text().isEmpty())
            return false;
        const QStyleOptionButton opt = ButtonOption(b, size);
        const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
        room = b->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, b);
        // The style draws the text a few pixels inside the contents (its focus frame).
        room.adjust(check ? 1 : 1, 0, 0, 0);
        flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
        return true;
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        if (b->text().isEmpty())
            return false;
        const QStyleOptionButton opt = ButtonOption(b, size);
        room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
        return true;
    }
    return false;
}

QString StandardText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return {};
}

void SetStandardText(QWidget* w, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text() != text)
            label->setText(text);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->text() != text)
            b->setText(text);
    }
}

// The whole text of a standard control: what the page set, not what the pass elided.
QString WholeText(QWidget* w)
{
    const QString now = StandardText(w);
    const QVariant shown = w->property(kShownText);
    if (shown.isValid() && shown.toString() == now)
        return w->property(kWholeText).toString();
    return now;
}

void ApplyTip(QWidget* w, const QString& whole, bool elided)
{
    const QString own = w->property(kOwnTip).toString();
    const bool tipIsOurs = !own.isEmpty() && w->toolTip() == own;
    if (elided) {
        if (w->toolTip() != whole && (w->toolTip().isEmpty() || tipIsOurs)) {
            w->setToolTip(whole);
            w->setProperty(kOwnTip, whole);
        }
    } else if (tipIsOurs) {
        w->setToolTip(QString());
        w->setProperty(kOwnTip, QString());
    }
}

struct Item {
    QWidget* w;
    QRect base;
    QRect rect;
};

bool RowsMeet(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && a.bottom() >= b.top(); }

// How far the control of base rectangle `b` may grow to each side without meeting a sibling or
// leaving a frame that holds it.
void FreeRoom(const std::vector<Item>& items, size_t self, const QRect& area, int& left, int& right)
{
    const QRect b = items[self].rect;
    int limitL = area.left(), limitR = area.right();
    for (size_t i = 0; i < items.size(); ++i) {
        if (i == self)
            continue;
        const QRect r = items[i].rect;
        if (r.isEmpty() || !RowsMeet(r, b))
            continue;
        if (r.contains(b)) {
            // A frame around the control: stay inside it.
            limitL = std::max(limitL, r.left() + 4);
            limitR = std::min(limitR, r.right() - 4);
            continue;
        }
        if (r.left() > b.left())
            limitR = std::min(limitR, r.left() - 1 - kGap);
        if (r.right() < b.right())
            limitL = std::max(limitL, r.right() + 1 + kGap);
    }
    left = std::max(0, b.left() - limitL);
    right = std::max(0, limitR - b.right());
}

bool CaptionRoom(QWidget* w, const QSize& size, QRect& room, int& flags)
{
    if (auto* own = dynamic_cast<IFitCaption*>(w)) {
        if (own->FitText().isEmpty())
            return false;
        room = own->FitTextRect(size);
        flags = own->FitTextFlags();
        return true;
    }
    return StandardRoom(w, size, room, flags);
}

// The widths a list's headings need side by side in this font.
int HeadingsWidth(QHeaderView* header, const QFont& font)
{
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics fm(font);
    int total = 0;
    for (int i = 0; i < header->count(); ++i)
        if (!header->isSectionHidden(i) && header->model())
            total += fm.horizontalAdvance(header->model()->headerData(i, header->orientation()).toString()) + 2 * margin + 2;
    return total;
}

// Every column at least as wide as its heading. A list whose columns were laid out for its width
// keeps them inside the room beside its frame and scroll bar, so that it never scrolls sideways:
// headings too wide for that room together step their font down, and a column that grows for
// its heading takes the pixels from columns wider than theirs.
void FitHeader(QHeaderView* header)
{
    if (!header || header->orientation() != Qt::Horizontal)
        return;
    if (!header->property(kWatched).toBool()) {
        // Columns made after the page was laid out get their heading's width too.
        header->setProperty(kWatched, true);
        QObject::connect(header, &QHeaderView::sectionCountChanged, header, [header]() {
            if (QWidget* owner = OwnerWindow(header))
                Schedule(owner);
        });
    }
    if (header->isHidden() || header->count() == 0)
        return;
    auto* view = qobject_cast<QAbstractItemView*>(header->parentWidget());
    const int room = view ? view->viewport()->width() : header->width();
    const int outside = view ? view->width() - room : 0;
    std::vector<int> cols;
    int total = 0;
    for (int i = 0; i < header->count(); ++i) {
        cols.push_back(header->isSectionHidden(i) ? 0 : header->sectionSize(i));
        total += cols.back();
    }
    const bool madeForWidth = room > 0 && total <= room + outside;
    const QFont base = BaseFont(header);
    QFont font = base;
    if (madeForWidth && HeadingsWidth(header, base) > room) {
        QFont smaller = base;
        for (int px = PixelSize(base) - 1; px >= FloorPixelSize(base); --px) {
            smaller.setPixelSize(px);
            font = smaller;
            if (HeadingsWidth(header, smaller) <= room)
                break;
        }
    }
    header->setProperty(kBaseFont, base);
    header->setProperty(kFitFont, font);
    if (header->font() != font)
        header->setFont(font);
    std::vector<int> need(cols.size(), 0);
    for (size_t i = 0; i < cols.size(); ++i)
        if (!header->isSectionHidden(static_cast<int>(i)))
            need[i] = HeadingWidth(header, static_cast<int>(i));
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i] < need[i]) {
            int want = need[i] - cols[i];
            cols[i] = need[i];
            total += want;
            // Taken from the columns with the most to spare, while the list was made to fit.
            while (madeForWidth && want > 0 && total > room) {
                size_t donor = cols.size();
                for (size_t j = 0; j < cols.size(); ++j)
                    if (j != i && cols[j] - need[j] > 0 && (donor == cols.size() || cols[j] - need[j] > cols[donor] - need[donor]))
                        donor = j;
                if (donor == cols.size())
                    break;
                const int give = std::min({want, cols[donor] - need[donor], total - room});
                cols[donor] -= give;
                total -= give;
                want -= give;
            }
        }
    // The frame and the scroll bar take their pixels from the last columns.
    for (size_t i = cols.size(); madeForWidth && total > room && i-- > 0;) {
        const int give = std::min(total - room, cols[i] - need[i]);
        if (give > 0) {
            cols[i] -= give;
            total -= give;
        }
    }
    for (size_t i = 0; i < cols.size(); ++i)
        if (!header->isSectionHidden(static_cast<int>(i)) && header->sectionSize(static_cast<int>(i)) != cols[i])
            header->resizeSection(static_cast<int>(i), cols[i]);
}

void ClampCombo(QComboBox* box, QRect& rect)
{
    const int line = ComboLineHeight(box);
    if (rect.height() > line) {
        box->setProperty(kDropHeight, rect.height());
        rect.setHeight(line);
    }
    // The list shows the rows the template's height had room for below the box.
    const QVariant drop = box->property(kDropHeight);
    if (!drop.isValid())
        return;
    const int row = std::max(box->view() ? box->view()->sizeHintForRow(0) : 0, QFontMetrics(box->font()).height());
    const int rows = std::max(1, (drop.toInt() - line) / std::max(1, row));
    if (box->maxVisibleItems() != rows)
        box->setMaxVisibleItems(rows);
}

// A label, check box or radio button whose template rectangle runs under a neighbour gives up
// that part: the side that leaves its caption fitting and the most room.
bool IsTrimmable(QWidget* w)
{
    return (qobject_cast<QLabel*>(w) && !IsPicture(w)) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
}

void TrimOverlaps(std::vector<Item>& items, size_t self)
{
    Item& it = items[self];
    for (size_t j = 0; j < items.size(); ++j) {
        if (j == self || IsDecoration(items[j].w) || items[j].rect.isEmpty())
            continue;
        const QRect r = it.rect, s = items[j].rect;
        if (!r.intersects(s))
            continue;
        QRect cuts[4];
        int n = 0;
        if (s.left() > r.left())
            cuts[n++] = QRect(QPoint(r.left(), r.top()), QPoint(s.left() - 1, r.bottom()));
        if (s.top() > r.top())
            cuts[n++] = QRect(QPoint(r.left(), r.top()), QPoint(r.right(), s.top() - 1));
        if (s.right() < r.right())
            cuts[n++] = QRect(QPoint(s.right() + 1, r.top()), QPoint(r.right(), r.bottom()));
        if (s.bottom() < r.bottom())
            cuts[n++] = QRect(QPoint(r.left(), s.bottom() + 1), QPoint(r.right(), r.bottom()));
        int best = -1;
        bool bestFits = false;
        long bestArea = 0;
        for (int c = 0; c < n; ++c) {
            QRect room;
            int flags = 0;
            bool fits = false;
            if (CaptionRoom(it.w, cuts[c].size(), room, flags)) {
                auto* own = dynamic_cast<IFitCaption*>(it.w);
                fits = TextFits(own ? own->FitText() : WholeText(it.w), own ? own->FitFont() : BaseFont(it.w), room, flags);
            }
            const long area = static_cast<long>(cuts[c].width()) * cuts[c].height();
            if (best < 0 || (fits && !bestFits) || (fits == bestFits && area > bestArea)) {
                best = c;
                bestFits = fits;
                bestArea = area;
            }
        }
        if (best >= 0 && !cuts[best].isEmpty())
            it.rect = cuts[best];
    }
}

// The tab widths a tab bar needs in this font.
int TabsWidth(QTabBar* bar, const QFont& font)
{
    const QFontMetrics fm(font);
    int total = 0;
    for (int i = 0; i < bar->count(); ++i) {
        QStyleOptionTab opt;
        opt.initFrom(bar);
        opt.shape = bar->shape();
        opt.text = bar->tabText(i);
        opt.fontMetrics = fm;
        const int hframe = bar->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &opt, bar);
        const int vframe = bar->style()->pixelMetric(QStyle::PM_TabBarTabVSpace, &opt, bar);
        const QSize text(fm.size(Qt::TextShowMnemonic, opt.text).width() + hframe, fm.height() + vframe);
        total += bar->style()->sizeFromContents(QStyle::CT_TabBarTab, &opt, text, bar).width();
    }
    return total;
}

// A tab bar whose tabs do not all show: a smaller font, else tabs cut to the bar with their whole
// texts as tool tips.
void FitTabBar(QTabBar* bar)
{
    if (bar->count() == 0)
        return;
    const QFont base = BaseFont(bar);
    QFont font = base;
    bool fits = TabsWidth(bar, base) <= bar->width();
    for (int px = PixelSize(base) - 1; !fits && px >= FloorPixelSize(base); --px) {
        font.setPixelSize(px);
        fits = TabsWidth(bar, font) <= bar->width();
    }
    if (!fits)
        font = base;
    bar->setProperty(kBaseFont, base);
    bar->setProperty(kFitFont, font);
    if (bar->font() != font)
        bar->setFont(font);
    const Qt::TextElideMode mode = fits ? bar->elideMode() : Qt::ElideRight;
    if (!fits) {
        if (bar->elideMode() != mode)
            bar->setElideMode(mode);
        if (bar->usesScrollButtons())
            bar->setUsesScrollButtons(false);
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabToolTip(i).isEmpty())
                bar->setTabToolTip(i, bar->tabText(i));
    }
}

// Combo boxes and date or time pickers show a value, not a caption: one too narrow for its widest
// item or its value grows into free room beside it, else its font steps down.
bool ShowsValue(QWidget* w) { return qobject_cast<QComboBox*>(w) || qobject_cast<QDateTimeEdit*>(w); }

void FitValue(QWidget* w, const QRect& rect)
{
    const QFont base = BaseFont(w);
    QFont font = base;
    if (NeededWidth(w, base) > rect.width()) {
        QFont smaller = base;
        for (int px = PixelSize(base) - 1; px >= FloorPixelSize(base); --px) {
            smaller.setPixelSize(px);
            font = smaller;
            if (NeededWidth(w, smaller) <= rect.width())
                break;
        }
    }
    w->setProperty(kBaseFont, base);
    w->setProperty(kFitFont, font);
    if (w->font() != font)
        w->setFont(font);
}

void FitContainer(QWidget* parent)
{
    std::vector<Item> items;
    for (QObject* o : parent->children()) {
        if (!o->isWidgetType())
            continue;
        auto* w = static_cast<QWidget*>(o);
        if (w->isWindow())
            continue;
        Watch(w);
        if (w->isHidden())
            continue;
        items.push_back({w, w->geometry(), w->geometry()});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return a.base.top() != b.base.top() ? a.base.top() < b.base.top() : a.base.left() < b.base.left();
    });
    // Combo boxes first: their one-line height frees the rows below them.
    for (Item& it : items)
        if (auto* box = qobject_cast<QComboBox*>(it.w))
            ClampCombo(box, it.rect);
    for (size_t i = 0; i < items.size(); ++i)
        if (IsTrimmable(items[i].w))
            TrimOverlaps(items, i);
    const QRect area = parent->contentsRect().adjusted(0, 0, -1, 0);
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        if (IsDecoration(it.w) && !dynamic_cast<IFitCaption*>(it.w))
            continue;
        QRect room;
        int flags = 0;
        if (!CaptionRoom(it.w, it.rect.size(), room, flags))
            continue;
        const bool own = dynamic_cast<IFitCaption*>(it.w) != nullptr;
        const QString whole = own ? dynamic_cast<IFitCaption*>(it.w)->FitText() : WholeText(it.w);
        const QFont font = own ? dynamic_cast<IFitCaption*>(it.w)->FitFont() : BaseFont(it.w);
        if (TextFits(whole, font, room, flags))
            continue;
        const int need = TextWidth(whole, font, flags) - room.width();
        if (need <= 0)
            continue; // too low, not too narrow: only a smaller font helps
        int left = 0, right = 0;
        FreeRoom(items, i, area, left, right);
        int growL = 0, growR = 0;
        if (flags & Qt::AlignRight) {
            growL = std::min(need, left);
        } else if (flags & Qt::AlignHCenter) {
            growL = std::min((need + 1) / 2, left);
            growR = std::min(need - growL, right);
            growL = std::min(need - growR, left);
        } else {
            growR = std::min(need, right);
        }
        if (growL || growR)
            it.rect.adjust(-growL, 0, growR, 0);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        if (!ShowsValue(it.w))
            continue;
        const int need = NeededWidth(it.w, BaseFont(it.w)) - it.rect.width();
        if (need <= 0)
            continue;
        int left = 0, right = 0;
        FreeRoom(items, i, area, left, right);
        it.rect.adjust(0, 0, std::min(need, right), 0);
    }
    for (Item& it : items) {
        if (it.w->geometry() != it.rect)
            it.w->setGeometry(it.rect);
        if (ShowsValue(it.w)) {
            FitValue(it.w, it.rect);
            continue;
        }
        if (IsDecoration(it.w) && !dynamic_cast<IFitCaption*>(it.w))
            continue;
        if (auto* own = dynamic_cast<IFitCaption*>(it.w)) {
            if (own->FitText().isEmpty())
                continue;
            // The control draws the fitted caption itself; a new size repaints it anyway.
            const Fitted f = FitCaption(*own, it.rect.size());
            ApplyTip(it.w, own->FitText(), f.elided);
            continue;
        }
        QRect room;
        int flags = 0;
        const QString whole = WholeText(it.w);
        const QFont base = BaseFont(it.w);
        // Measured with the page's own text and font, whatever an earlier pass showed.
        if (whole.isEmpty() || !StandardRoom(it.w, it.rect.size(), room, flags))
            continue;
        const Fitted f = FitText(whole, base, room, flags);
        it.w->setProperty(kBaseFont, base);
        it.w->setProperty(kFitFont, f.font);
        if (it.w->font() != f.font)
            it.w->setFont(f.font);
        it.w->setProperty(kWholeText, whole);
        it.w->setProperty(kShownText, f.text);
        SetStandardText(it.w, f.text);
        ApplyTip(it.w, whole, f.elided);
    }
    for (Item& it : items) {
        if (auto* bar = qobject_cast<QTabBar*>(it.w))
            FitTabBar(bar);
        if (auto* table = qobject_cast<QTableView*>(it.w))
            FitHeader(table->horizontalHeader());
        else if (auto* tree = qobject_cast<QTreeView*>(it.w))
            FitHeader(tree->header());
        if (auto* view = qobject_cast<QAbstractItemView*>(it.w)) {
            Watch(view);
            // A scroll bar that comes or goes changes the columns' room.
            Watch(view->viewport());
        }
        if (IsContainer(it.w))
            FitContainer(it.w);
    }
}

} // namespace

int PixelSize(const QFont& font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontInfo(font).pixelSize();
}

int FloorPixelSize(const QFont& base)
{
    const int size = PixelSize(base);
    return std::min(size, std::max(8, static_cast<int>(std::ceil(size * 0.7))));
}

int TextWidth(const QString& text, const QFont& font, int flags)
{
    const QFontMetrics fm(font);
    int widest = 0;
    for (const QString& line : StripForWidth(text, flags).split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

bool TextFits(const QString& whole, const QFont& font, const QRect& room, int flags)
{
    // Line feeds at the end draw nothing.
    QString text = whole;
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (room.width() <= 0)
        return text.isEmpty();
    const QFontMetrics fm(font);
    if (!(flags & Qt::TextWordWrap) || (flags & Qt::TextSingleLine)) {
        if (TextWidth(text, font, flags) > room.width())
            return false;
        const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
        return (lines - 1) * fm.lineSpacing() + fm.ascent() <= std::max(room.height(), fm.ascent());
    }
    const QRect br = fm.boundingRect(QRect(0, 0, room.width(), INT_MAX / 4), flags & ~Qt::AlignVertical_Mask, text);
    if (br.width() > room.width())
        return false;
    // Every line down to the last one's base line is inside the control.
    return br.height() - fm.descent() <= std::max(room.height(), fm.ascent());
}

Fitted FitText(const QString& text, const QFont& base, const QRect& room, int flags)
{
    Fitted f{base, text, false};
    if (text.isEmpty() || TextFits(text, base, room, flags))
        return f;
    const int floor = FloorPixelSize(base);
    QFont smaller = base;
    for (int px = PixelSize(base) - 1; px >= floor; --px) {
        smaller.setPixelSize(px);
        if (TextFits(text, smaller, room, flags)) {
            f.font = smaller;
            return f;
        }
    }
    // Cut anyway: cut in the page's own font, which reads better than the smallest size.
    const QFontMetrics fm(base);
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    f.text = fm.elidedText(oneLine, Qt::ElideRight, std::max(0, room.width()), flags & Qt::TextShowMnemonic);
    f.elided = f.text != text;
    return f;
}

Fitted FitCaption(const IFitCaption& ctrl, const QSize& size)
{
    return FitText(ctrl.FitText(), ctrl.FitFont(), ctrl.FitTextRect(size), ctrl.FitTextFlags());
}

bool ViewCaption(QWidget* w, CaptionView& view)
{
    if (auto* own = dynamic_cast<IFitCaption*>(w)) {
        view.whole = own->FitText();
        if (view.whole.isEmpty())
            return false;
        view.room = own->FitTextRect(w->size());
        view.flags = own->FitTextFlags();
        const Fitted f = FitCaption(*own, w->size());
        view.shown = f.text;
        view.font = f.font;
        return true;
    }
    if (IsDecoration(w) || !StandardRoom(w, w->size(), view.room, view.flags))
        return false;
    view.whole = WholeText(w);
    view.shown = StandardText(w);
    view.font = w->font();
    return true;
}

QFont PageFont(QWidget* w) { return BaseFont(w); }

int NeededWidth(QWidget* w) { return NeededWidth(w, w->font()); }

int NeededWidth(QWidget* w, const QFont& font)
{
    const QFontMetrics fm(font);
    if (auto* box = qobject_cast<QComboBox*>(w)) {
        int widest = 0;
        for (int i = 0; i < box->count(); ++i)
            widest = std::max(widest, fm.horizontalAdvance(box->itemText(i)));
        if (box->isEditable())
            widest = std::max(widest, fm.horizontalAdvance(box->currentText()));
        // The edit field beside the arrow, and the pixel the label keeps each side in it.
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.rect = QRect(0, 0, 1000, std::max(1, box->height()));
        opt.editable = box->isEditable();
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
        const int chrome = opt.rect.width() - field.width() + (box->isEditable() ? 2 * 2 + 1 : 2);
        return widest + chrome + 1;
    }
    if (auto* picker = qobject_cast<QDateTimeEdit*>(w)) {
        auto* edit = picker->findChild<QLineEdit*>();
        if (!edit)
            return 0;
        // The frame and buttons as the style places them, and inside the edit field its margins,
        // the two pixels QLineEdit keeps each side and one for the cursor.
        QStyleOptionSpinBox opt;
        opt.initFrom(picker);
        opt.rect = QRect(0, 0, 1000, std::max(1, picker->height()));
        opt.buttonSymbols = picker->buttonSymbols();
        opt.frame = picker->hasFrame();
        opt.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField |
                          (picker->buttonSymbols() != QAbstractSpinBox::NoButtons ? QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown
                                                                                  : QStyle::SC_None);
        const QRect field = picker->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, picker);
        const QMargins m = edit->textMargins();
        const int chrome = opt.rect.width() - field.width() + m.left() + m.right() + 2 * 2 + 1;
        return fm.horizontalAdvance(edit->displayText()) + chrome + 1;
    }
    if (auto* own = dynamic_cast<IFitCaption*>(w)) {
        const QString text = own->FitText();
        if (text.isEmpty())
            return 0;
        const QRect room = own->FitTextRect(w->size());
        return TextWidth(text, font, own->FitTextFlags()) + (w->width() - room.width()) + kInkSlack;
    }
    QRect room;
    int flags = 0;
    if (!StandardRoom(w, w->size(), room, flags))
        return 0;
    return TextWidth(WholeText(w), font, flags) + (w->width() - room.width()) + kInkSlack;
}

int FlowRows(const std::vector<std::vector<Spot>>& rows, size_t aligned, QPoint origin, int gap, int limit)
{
    size_t columns = 0;
    for (const auto& row : rows)
        columns = std::max(columns, row.size());
    std::vector<std::vector<int>> need(rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        for (const Spot& s : rows[r])
            need[r].push_back(s.w ? std::max(s.width, NeededWidth(s.w, PageFont(s.w))) : s.width);
    // The places for a share of each control's growth (0: the page's widths, 1: all it needs).
    std::vector<std::vector<QRect>> placed(rows.size());
    auto flow = [&](double share) {
        std::vector<int> right(rows.size(), INT_MIN);
        int widest = INT_MIN;
        for (size_t r = 0; r < rows.size(); ++r)
            placed[r].assign(rows[r].size(), QRect());
        for (size_t c = 0; c < columns; ++c) {
            int sharedX = INT_MIN;
            if (c < aligned)
                for (size_t r = 0; r < rows.size(); ++r)
                    if (c < rows[r].size())
                        sharedX = std::max({sharedX, rows[r][c].x, right[r] == INT_MIN ? INT_MIN : right[r] + gap});
            for (size_t r = 0; r < rows.size(); ++r) {
                if (c >= rows[r].size())
                    continue;
                const Spot& s = rows[r][c];
                const int x = c < aligned ? sharedX : std::max(s.x, right[r] == INT_MIN ? s.x : right[r] + gap);
                const int width = s.width + static_cast<int>(std::lround(share * (need[r][c] - s.width)));
                placed[r][c] = QRect(x, s.y, width, s.height);
                right[r] = x + width;
                widest = std::max(widest, right[r]);
            }
        }
        return widest == INT_MIN ? 0 : widest;
    };
    int widest = flow(1.0);
    if (widest > limit) {
        // Too wide for the room: each control gives up the same share of its growth (its font then
        // steps down in the pass), as little as keeps the rows inside.
        double lo = 0.0, hi = 1.0;
        for (int i = 0; i < 12; ++i) {
            const double mid = (lo + hi) / 2;
            if (flow(mid) > limit)
                hi = mid;
            else
                lo = mid;
        }
        widest = flow(lo);
    }
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (rows[r][c].w)
                rows[r][c].w->setGeometry(placed[r][c].translated(origin));
    return widest;
}

QFont FontForCellHeight(const QString& family, int cellHeight, QFont::Weight weight)
{
    QFont f(family);
    f.setWeight(weight);
    int px = std::max(6, cellHeight);
    for (; px > 6; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).height() <= cellHeight)
            break;
    }
    f.setPixelSize(px);
    return f;
}

int ComboLineHeight(QComboBox* box)
{
    // The style's height for one line of the box's font; items do not change it.
    return box->sizeHint().height();
}

int HeadingWidth(QHeaderView* header, int section)
{
    QStyleOptionHeader opt;
    opt.initFrom(header);
    opt.section = section;
    opt.text = header->model() ? header->model()->headerData(section, header->orientation()).toString() : QString();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, &opt, header);
    return QFontMetrics(header->font()).horizontalAdvance(opt.text) + 2 * margin + 2;
}

void FitColumns(QHeaderView* header) { FitHeader(header); }

void FitWindow(QWidget* window)
{
    if (!window || !window->isVisible())
        return;
    ++g_nPassDepth;
    FitContainer(window);
    --g_nPassDepth;
}

void OnWindowEvent(QWidget* window, QEvent* e)
{
    switch (e->type()) {
    case QEvent::Polish:
        TextColour::ApplyReadablePalette();
        break;
    case QEvent::ChildPolished: {
        QObject* child = static_cast<QChildEvent*>(e)->child();
        if (child && child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            Watch(static_cast<QWidget*>(child));
        break;
    }
    case QEvent::Show:
        // Before the first paint, so no frame shows the template's raw sizes.
        FitWindow(window);
        Schedule(window);
        break;
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
        Schedule(window);
        break;
    default:
        break;
    }
}

} // namespace WndFit
