// Every page and dialog reads in full, in English and in Chinese, at 1920x1080 and 1280x1024: the
// main window's pages (each tab), the configuration centre's sub-pages (each tool bar button), the
// system settings pages (each tab), the PTZ panel with its pages, every other window the main
// window made, and the dialogs those pages open. On each shown window:
// - no two visible sibling controls overlap (frames, lines and pictures stand behind controls);
// - every caption fits the room its control draws it in, or is elided with the whole text as its
//   tool tip;
// - every list column is at least as wide as its heading, and every combo box is one line high.
// The PTZ panel's labels are drawn in a colour that reads on its face.
#include "MainWndTestEnv.h"

#include "alarms/SearchAlarmDlg.h"
#include "alarms/emap/AddMapDlg.h"
#include "alarms/emap/MapDlg.h"
#include "alarms/emap/MapManagerDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "devices/AuthenticationDlg.h"
#include "devices/DlgModifyName.h"
#include "devices/ModifyIPDlg.h"
#include "devices/SettingDevInfoDlg.h"
#include "devices/SettingMaintDlg.h"
#include "liveview/AddPatrolDlg.h"
#include "mainwnd/CfgManagerDlg.h"
#include "mainwnd/ConfigToolDlg.h"
#include "mainwnd/LoginDlg.h"
#include "mainwnd/MainWndIds.h"
#include "mainwnd/OrvaneDlg.h"
#include "mainwnd/PageDlg.h"
#include "mainwnd/SysSettingDlg.h"
#include "platform/Clock.h"
#include "platform/WndFit.h"
#include "ptz/PTZDlg.h"
#include "ui/CountDownDlg.h"
#include "ui/ResMsgDlg.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"
#include "ui/TransparentStatic.h"
#include "ui/XImageButton.h"
#include "watch/WatchLink.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>
#include <algorithm>
#include <cxxabi.h>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <typeinfo>
#include <unistd.h>

namespace {

struct ScreenSize {
    int w, h;
};

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }

std::string Describe(QWidget* w)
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
    const QRect r = w->geometry();
    name += " (" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
            std::to_string(r.height()) + ")";
    return name;
}

std::string ClassOf(QWidget* w)
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*w).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : typeid(*w).name();
    std::free(name);
    return out;
}

// The windows from the top down to this control's window.
std::string PathOf(QWidget* w)
{
    std::string path;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (dynamic_cast<CWndCore*>(p) || p->isWindow())
            path = ClassOf(p) + (path.empty() ? "" : "/") + path;
    return path;
}

bool IsLine(QWidget* w)
{
    auto* f = qobject_cast<QFrame*>(w);
    return f && (f->frameShape() == QFrame::HLine || f->frameShape() == QFrame::VLine);
}

// Frames, lines and pictures stand behind the controls.
bool IsBackdrop(QWidget* w)
{
    if (qobject_cast<QGroupBox*>(w) || IsLine(w))
        return true;
    auto* label = qobject_cast<QLabel*>(w);
    return label && !label->pixmap().isNull();
}

// Qt's compound controls keep their inner parts to themselves.
bool LooksInside(QWidget* w)
{
    return !qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractScrollArea*>(w) && !qobject_cast<QAbstractSpinBox*>(w) &&
           !qobject_cast<QTabBar*>(w) && !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w);
}

QString NoMnemonic(QString text)
{
    text.replace(QLatin1String("&&"), QString(QChar(1)));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(1), QLatin1Char('&'));
    return text;
}

// The room a standard control draws its caption in, measured here from the style.
bool StandardCaption(QWidget* w, QString& text, QRect& room, int& flags)
{
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        if (text.isEmpty() || !label->pixmap().isNull() || Qt::mightBeRichText(text))
            return false;
        room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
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

bool Fits(const QString& text, const QFont& font, const QRect& room, int flags)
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

class PageLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetManual(true);
        g_UserRights = UserRights{1, 1, 1, 1, 1, 1, 1};
        CopyText(g_szLoginUser, "admin");
        ExitConfirm = 0;
        DevGroupInfoRecord g{};
        CopyText(g.GroupName, "Default");
        g.nType = 1;
        g_lstDevGroupInfo = {g};
        DevInfoRecord cam;
        CopyText(cam.DevId, "192.168.1.64");
        CopyText(cam.DevName, "Gate camera");
        CopyText(cam.GroupName, "Default");
        CopyText(cam.IPAddr, "192.168.1.64");
        cam.DevType = 1;
        g_lstDevInfo.push_back(cam);
    }
    void TearDown() override
    {
        Close();
        Clock::SetManual(false);
        g_lstDevGroupInfo.clear();
        StringTable::UseBuiltInTable(false);
    }
    void Open(ScreenSize s, bool chinese)
    {
        g_nScreenWidth = s.w;
        g_nScreenHeight = s.h;
        g_nLayoutScreenHeight = s.h;
        StringTable::UseBuiltInTable(chinese);
        // The language id the program runs with whichever built-in table serves.
        g_nLanguage = 6;
        m_strWhere = std::string(chinese ? "zh" : "en") + " " + std::to_string(s.w) + "x" + std::to_string(s.h);
        dlg = std::make_unique<COrvaneDlg>();
        dlg->Create();
        dlg->KillTimer(TIMER_START_WATCH);
        dlg->KillTimer(TIMER_DEVICE_SEARCH); // no start-up device search here
        dlg->show();
        Settle();
    }
    void Close()
    {
        if (dlg && !dlg->m_bCanClose)
            dlg->StopAndClose();
        dlg.reset();
        WatchLink::TellEnd(getpid());
    }
    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    void Fault(const std::string& what) { m_faults.insert(m_strWhere + ": " + what); }

    // Checks one window's controls and the windows inside it.
    void CheckTree(QWidget* parent)
    {
        if (dynamic_cast<CWndCore*>(parent))
            m_seen.insert(parent);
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

    void CheckControl(QWidget* w)
    {
        if (auto* box = qobject_cast<QComboBox*>(w))
            if (box->height() > box->sizeHint().height())
                Fault(PathOf(w) + ": combo box taller than one line: " + Describe(w));
        QHeaderView* header = nullptr;
        if (auto* table = qobject_cast<QTableView*>(w))
            header = table->horizontalHeader();
        else if (auto* tree = qobject_cast<QTreeView*>(w))
            header = tree->header();
        if (header && !header->isHidden()) {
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

    // Every window on the screen now: the main window's tree and the shown windows it owns.
    void CheckShown()
    {
        Settle();
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                CheckTree(top);
    }

    // Walks the main window as the operator does.
    void WalkMainWindow()
    {
        CPageDlg* bar = dlg->m_pPageDlg;
        ASSERT_NE(bar, nullptr);
        for (int k = 1; k <= 6; ++k) {
            bar->GetTab(k)->click();
            CheckShown();
            if (g_nCurPage == PAGE_CONFIG) {
                CCfgManagerDlg* centre = dlg->m_pCfgManagerDlg;
                ASSERT_NE(centre, nullptr);
                for (QAbstractButton* b : centre->m_pConfigToolDlg->findChildren<QAbstractButton*>())
                    if (b->isVisible() && b->isEnabled()) {
                        b->click();
                        CheckShown();
                    }
            }
        }
        bar->GetTab(1)->click();
        dlg->OnSysConfig();
        CSysSettingDlg* sys = dlg->m_pSysSettingDlg;
        ASSERT_NE(sys, nullptr);
        for (int i = 0; i < sys->m_tabCtrl.count(); ++i) {
            sys->m_tabCtrl.setCurrentIndex(i);
            CheckShown();
        }
        sys->hide();
        CPTZDlg* ptz = dlg->m_pPTZDlg;
        ASSERT_NE(ptz, nullptr);
        ptz->show();
        for (int i = 0; i < ptz->m_tabPages.count(); ++i) {
            ptz->m_tabPages.setCurrentIndex(i);
            CheckShown();
        }
        ptz->hide();
        // Windows the walk did not show (pages added later, panes shown by events): each on its own.
        for (QWidget* w : dlg->findChildren<QWidget*>()) {
            // A message box shows only with its message (checked with the dialogs).
            if (!dynamic_cast<CDialog*>(w) || dynamic_cast<CResMsgDlg*>(w) || m_seen.count(w) || !w->isWindow())
                continue;
            w->show();
            Settle();
            CheckTree(w);
            w->hide();
        }
    }

    // The dialogs the pages open, each made and shown over the main window.
    void WalkDialogs()
    {
        std::vector<std::unique_ptr<CDialog>> dialogs;
        char name[64] = "Gate camera";
        dialogs.emplace_back(new AuthenticationDlg(dlg.get()));
        dialogs.emplace_back(new CDlgModifyName(name, sizeof name, dlg.get()));
        dialogs.emplace_back(new CModifyIPDlg());
        dialogs.emplace_back(new CCountDownDlg(dlg.get()));
        dialogs.emplace_back(new CLoginDlg(dlg.get(), 1, 1));
        CReportCtrl patrolList;
        dialogs.emplace_back(new CAddPatrolDlg(1, 0, -1, &patrolList, dlg.get()));
        if (dlg->m_pMapManagerDlg && dlg->m_pMapManagerDlg->m_pMapDlg) {
            dialogs.emplace_back(new CAddMapDlg(dlg->m_pMapManagerDlg->m_pMapDlg, dlg.get()));
            dialogs.emplace_back(new CMapVideodlg(dlg->m_pMapManagerDlg->m_pMapDlg, dlg.get()));
        }
        auto* box = new CResMsgDlg(dlg.get());
        box->Create();
        box->ShowMsg(LoadStringW(1497), RESMSG_NOTICE);
        dialogs.emplace_back(box);
        for (auto& d : dialogs) {
            if (d.get() != box)
                d->Create();
            d->show();
            Settle();
            CheckTree(d.get());
            d->hide();
        }
    }

    std::string Report() const
    {
        std::string out;
        for (const std::string& f : m_faults)
            out += f + "\n";
        return out;
    }

    MainWndTestEnv env;
    std::unique_ptr<COrvaneDlg> dlg;
    std::string m_strWhere;
    std::set<std::string> m_faults;
    std::set<QWidget*> m_seen;
    std::set<std::string> m_elided;
    std::map<std::string, int> m_shown;
};

TEST_F(PageLayout, EveryPageAndDialogReadsInBothLanguagesAtBothSizes)
{
    for (bool chinese : {false, true})
        for (ScreenSize s : {ScreenSize{1920, 1080}, ScreenSize{1280, 1024}}) {
            Open(s, chinese);
            WalkMainWindow();
            WalkDialogs();
            Close();
            m_seen.clear();
        }
    EXPECT_TRUE(m_faults.empty()) << m_faults.size() << " faults:\n" << Report();
    // Captions that read cut before: each now shows whole, in the room beside it or smaller.
    StringTable::UseBuiltInTable(false);
    for (UINT id : {283u, 419u, 1498u}) {
        const std::string text = Utf8(LoadStringW(id));
        EXPECT_TRUE(m_shown.count(text)) << text << " was never shown";
        EXPECT_FALSE(m_elided.count(text)) << text << " is cut";
    }
}

// Relative luminance and contrast as the web's accessibility rules define them.
double Luminance(QColor c)
{
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double Contrast(QColor a, QColor b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(PageLayout, ThePtzPanelsLabelsReadOnItsFace)
{
    Open({1280, 1024}, false);
    CPTZDlg* ptz = dlg->m_pPTZDlg;
    ASSERT_NE(ptz, nullptr);
    ptz->show();
    Settle();
    const QImage face = ptz->grab().toImage();
    int labels = 0;
    for (CTransparentStatic* label : ptz->findChildren<CTransparentStatic*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        ++labels;
        // The face behind the label: the median pixel of its rectangle (the text covers less).
        std::vector<QRgb> pixels;
        const QRect r = label->geometry() & face.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                pixels.push_back(face.pixel(x, y));
        ASSERT_FALSE(pixels.empty());
        std::nth_element(pixels.begin(), pixels.begin() + pixels.size() / 2, pixels.end(),
                         [](QRgb a, QRgb b) { return qGray(a) < qGray(b); });
        const QColor behind(pixels[pixels.size() / 2]);
        const QColor text = label->palette().color(QPalette::WindowText);
        EXPECT_GE(Contrast(text, behind), 4.5) << Utf8(label->text()) << ": " << Utf8(text.name()) << " on " << Utf8(behind.name());
    }
    EXPECT_GE(labels, 4);
}

} // namespace
