// One language for the whole window: every page and dialog, built in the English and in the
// Chinese interface, shows texts of that language only. The walk of the pages (PageWalk.h) covers
// the main window's pages (each tab), the configuration centre's sub-pages (each tool bar button),
// the system settings tabs, the PTZ panel's pages, every other window the main window made, the
// dialogs the pages open and Pravex's window with every text of its table; this test adds the
// record search page's four players, the remote configuration screens of a device and of an NVR,
// the pop-up configuration window of the video windows, Pravex's question and Qt's own question
// box and file dialog. Every visible text is taken: labels, buttons, group titles, tabs and their
// tips, list headings, combo items, placeholders, tool tips and window titles. The English
// interface fails on any Han character (or full-width form); the Chinese one on any text of the
// English tables (the program's, the players', the configuration screens', Pravex's) that the
// Chinese tables do not share. Texts that are data (device, group, user and strategy names,
// addresses) are left aside.
#include "PageChecks.h"
#include "PageWalk.h"

#include "components/devicesetup/DeviceSetup.h"
#include "components/devicesetup/DeviceSetupTexts.h"
#include "components/replaypanel/ReplayPanelCtrl.h"
#include "devices/RemoteConfigDlg.h"
#include "liveview/VideoManagerDlg.h"
#include "platform/WndFit.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <map>

namespace {

using pagecheck::ClassOf;
using pagecheck::Utf8;

// Han characters, and the CJK punctuation and full-width forms that come with them.
bool HasHan(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// A text as the operator reads it: no mnemonic marks, no surrounding blanks.
QString Plain(QString text)
{
    if (Qt::mightBeRichText(text))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    return pagecheck::NoMnemonic(text).trimmed();
}

int LatinLetters(const QString& text)
{
    int n = 0;
    for (QChar c : text)
        n += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return n;
}

// The numbers of a built-in table, from its resource.
std::vector<UINT> TableIds()
{
    StringTable::UseBuiltInTable(false);   // makes the tables' resources known
    std::vector<UINT> ids;
    QFile f(QStringLiteral(":/qv/lang/en.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return ids;
    for (const QByteArray& line : f.readAll().split('\n')) {
        bool ok = false;
        const UINT id = line.left(line.indexOf('\t')).toUInt(&ok);
        if (ok)
            ids.push_back(id);
    }
    return ids;
}

// The texts of every English table that no Chinese table shares, exact and as patterns for the
// texts with a number or text put in.
struct EnglishTexts {
    std::set<QString> exact;
    std::vector<std::pair<QRegularExpression, QString>> patterns;

    void Add(const QString& english, const std::set<QString>& chinese)
    {
        const QString t = Plain(english);
        if (LatinLetters(t) < 2 || chinese.count(t))
            return;
        static const QRegularExpression hole(QStringLiteral("%(\\d|[-0-9.]*l?[sdulfx])"));
        if (!t.contains(hole)) {
            exact.insert(t);
            return;
        }
        // At least a word of its own around the holes.
        QString literal = t;
        literal.remove(hole);
        if (LatinLetters(literal) < 4)
            return;
        QString re;
        int at = 0;
        for (auto m = hole.globalMatch(t); m.hasNext();) {
            const auto h = m.next();
            re += QRegularExpression::escape(t.mid(at, h.capturedStart() - at)) + QStringLiteral(".*");
            at = h.capturedEnd();
        }
        re += QRegularExpression::escape(t.mid(at));
        patterns.emplace_back(QRegularExpression(QStringLiteral("^") + re + QStringLiteral("$")), t);
    }
    // The English table text a shown text is, or "".
    QString Match(const QString& shown) const
    {
        if (exact.count(shown))
            return shown;
        for (const auto& [re, text] : patterns)
            if (re.match(shown).hasMatch())
                return text;
        return QString();
    }
};

EnglishTexts BuildEnglishTexts()
{
    std::vector<std::pair<QString, QString>> pairs;   // English, Chinese
    const std::vector<UINT> ids = TableIds();
    std::map<UINT, QString> english;
    StringTable::UseBuiltInTable(false);
    for (UINT id : ids)
        english[id] = LoadStringW(id);
    StringTable::UseBuiltInTable(true);
    for (UINT id : ids)
        pairs.emplace_back(english[id], LoadStringW(id));
    // The players' strips, as a player shows them with each flag.
    {
        QWidget host;
        CReplayPanelCtrl player(&host, 10000);
        auto strip = [&](int flag) {
            player.PlayBackSetLanguage(flag);
            std::vector<QString> texts;
            for (QToolButton* b : player.findChildren<QToolButton*>())
                texts.push_back(b->text());
            return texts;
        };
        const std::vector<QString> en = strip(1), zh = strip(0);
        for (size_t i = 0; i < en.size() && i < zh.size(); ++i)
            pairs.emplace_back(en[i], zh[i]);
        pairs.emplace_back(QStringLiteral("Pause"), QString::fromUtf8("暂停"));
    }
    for (int id = 0; id < DST_COUNT; ++id)
        pairs.emplace_back(QString::fromUtf8(DeviceSetupTextOf(0, static_cast<DeviceSetupText>(id))),
                           QString::fromUtf8(DeviceSetupTextOf(1, static_cast<DeviceSetupText>(id))));
    for (UINT id = IDS_PRAVEX_CONFIRM; id <= IDS_PRAVEX_CONFIRM + 20; ++id)
        if (!PravexString(100 + id).isEmpty())
            pairs.emplace_back(PravexString(100 + id), PravexString(id));
    std::set<QString> chinese;
    for (const auto& p : pairs)
        chinese.insert(Plain(p.second));
    EnglishTexts out;
    for (const auto& p : pairs)
        out.Add(p.first, chinese);
    return out;
}

class PageLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        walk.SetUpFixtures();
        g_lstDevInfo.push_back(Device("Yard camera", 1, 0));
        g_lstDevInfo.push_back(Device("Yard recorder", 4, 1));
    }
    void TearDown() override
    {
        walk.Close();
        PageWalk::TearDownFixtures();
    }

    // A device of loopback where nothing listens: its configuration screen opens and finds no
    // device, without a packet leaving the machine.
    static DevInfoRecord Device(const char* name, int type, int kmdNvr)
    {
        DevInfoRecord d{};
        CopyText(d.DevId, name);
        CopyText(d.DevName, name);
        CopyText(d.GroupName, "Default");
        CopyText(d.IPAddr, "127.0.0.1");
        CopyText(d.LoginName, "admin");
        d.PtzPort = 1;
        d.DevType = type;
        d.KmdNvr = kmdNvr;
        d.Online = 1;
        return d;
    }
    // The loopback devices, in the order they were added.
    static std::vector<DevInfoRecord*> LoopbackDevices()
    {
        std::vector<DevInfoRecord*> out;
        for (DevInfoRecord& d : g_lstDevInfo)
            if (std::strcmp(d.IPAddr, "127.0.0.1") == 0)
                out.push_back(&d);
        return out;
    }

    // Names and addresses the operator gave: shown as they are in any language.
    std::set<QString> DataTexts() const
    {
        std::set<QString> data = {QString::fromUtf8(g_szLoginUser)};
        for (const DevInfoRecord& d : g_lstDevInfo)
            for (const char* t : {d.DevName, d.DevId, d.IPAddr, d.GroupName, d.LoginName})
                data.insert(QString::fromUtf8(t));
        for (const DevGroupInfoRecord& g : g_lstDevGroupInfo)
            data.insert(QString::fromUtf8(g.GroupName));
        for (const UserRecord& u : g_lstUserInfo)
            for (const char* t : {u.UserName, u.GroupName, u.RoleName})
                data.insert(QString::fromUtf8(t));
        for (const RoleRecord& r : g_lstRoleInfo)
            data.insert(QString::fromUtf8(r.RoleName));
        for (const UserGroupRecord& g : g_lstUserGroupInfo)
            data.insert(QString::fromUtf8(g.GroupName));
        for (const RecSchemeInfo* s : g_lstRecSchemeInfo)
            if (s)
                data.insert(QString::fromUtf8(s->SchemeName));
        return data;
    }

    void Check(const QString& raw, QWidget* where, const char* kind)
    {
        const QString text = Plain(raw);
        if (text.isEmpty() || m_data.count(text))
            return;
        std::string fault;
        if (!m_bChinese && HasHan(text)) {
            fault = "Han characters";
        } else if (m_bChinese) {
            const QString english = m_english.Match(text);
            if (!english.isEmpty())
                fault = "English text \"" + Utf8(english) + "\"";
        }
        if (fault.empty())
            return;
        std::string path;
        for (QWidget* p = where; p; p = p->parentWidget())
            if (p->isWindow() || dynamic_cast<CWndCore*>(p))
                path = ClassOf(p) + (path.empty() ? "" : "/") + path;
        m_faults.insert(m_strWhere + ": " + path + ": " + kind + " \"" + Utf8(text) + "\": " + fault);
    }

    // Every text a visible control shows.
    void Collect(QWidget* w)
    {
        if (!w->isVisible())
            return;
        ++m_nControls;
        if (w->isWindow())
            Check(w->windowTitle(), w, "window title");
        if (!w->toolTip().isEmpty())
            Check(w->toolTip(), w, "tool tip");
        if (auto* own = dynamic_cast<IFitCaption*>(w))
            Check(own->FitText(), w, "caption");
        else if (auto* label = qobject_cast<QLabel*>(w))
            Check(label->text(), w, "label");
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            Check(b->text(), w, "button");
        if (auto* box = qobject_cast<QGroupBox*>(w))
            Check(box->title(), w, "group");
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            Check(edit->placeholderText(), w, "placeholder");
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                Check(combo->itemText(i), w, "combo item");
        if (auto* bar = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < bar->count(); ++i) {
                Check(bar->tabText(i), w, "tab");
                Check(bar->tabToolTip(i), w, "tab tip");
            }
        if (auto* header = qobject_cast<QHeaderView*>(w))
            if (header->orientation() == Qt::Horizontal && header->model())
                for (int i = 0; i < header->count(); ++i)
                    if (!header->isSectionHidden(i))
                        Check(header->model()->headerData(i, Qt::Horizontal).toString(), w, "heading");
        for (QObject* o : w->children())
            if (o->isWidgetType() && !static_cast<QWidget*>(o)->isWindow())
                Collect(static_cast<QWidget*>(o));
    }
    // The walk's visitor: every shown window's texts.
    void CollectShown(const std::string& state)
    {
        m_strWhere = state;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                Collect(top);
    }

    // This test's own steps on the pages the walk opens.
    void OnPage(int page)
    {
        m_pagesWalked.insert(page);
        COrvaneDlg* dlg = walk.Main();
        if (page == PAGE_LIVE) {
            // The video windows' pop-up configuration window, over a device.
            auto* popup = dlg->m_pVideoManagerDlg ? dynamic_cast<CRemoteConfigModel*>(dlg->m_pVideoManagerDlg->m_pRemoteConfig)
                                                  : nullptr;
            ASSERT_NE(popup, nullptr);
            popup->ShowRemoteConfig(*LoopbackDevices().front());
            popup->show();
            walk.Visit("live view, video window configuration");
            popup->OnCancel();
        } else if (page == PAGE_REC_SEARCH) {
            ASSERT_NE(dlg->m_pSearchRecDlg, nullptr);
            for (int i = 0; i < CSearchRecDlg::kPlayers; ++i) {
                CPlayBackAtl* player = dlg->m_pSearchRecDlg->Player(i);
                ASSERT_NE(player, nullptr);
                EXPECT_TRUE(player->isVisible()) << "player " << i << " is walked";
            }
        } else if (page == PAGE_CONFIG) {
            WalkRemoteConfig();
        }
    }

    // The configuration centre's remote configuration page with a camera's screen, then an NVR's.
    void WalkRemoteConfig()
    {
        COrvaneDlg* dlg = walk.Main();
        CCfgManagerDlg* centre = dlg->m_pCfgManagerDlg;
        ASSERT_NE(centre, nullptr);
        centre->m_pConfigToolDlg->Button(CConfigToolDlg::IDC_BTN_REMOTECFG)->click();
        PageWalk::Settle();
        ASSERT_EQ(g_nCfgPage, 3);
        for (DevInfoRecord* d : LoopbackDevices()) {
            dlg->OnDevTreeSelDevice(d);
            QWidget* screen = centre->m_pDlgRemoteConfig->m_hCfgDlg != -1 ? CFG_QV_ScreenOf(centre->m_pDlgRemoteConfig->m_hCfgDlg)
                                                                           : RS_CurrentScreen();
            ASSERT_NE(screen, nullptr) << d->DevName;
            EXPECT_TRUE(screen->isVisible()) << d->DevName;
            walk.Visit(std::string("configuration centre, remote configuration of ") + d->DevName);
        }
        centre->m_pDlgRemoteConfig->HideRemoteConfig();
    }

    // Pravex's question in the language of this interface.
    void WalkPravexQuestion()
    {
        const UINT base = PravexStringBase(m_bChinese ? 0 : 1);
        QMessageBox question(QMessageBox::Question, QStringLiteral("Pravex"), PravexString(base + IDS_PRAVEX_CONFIRM),
                             QMessageBox::Yes | QMessageBox::No);
        question.show();
        walk.Visit("Pravex, question");
        question.hide();
    }

    // Qt's own dialogs: the question box's Yes and No and the file dialog speak the interface's
    // language.
    void WalkQtDialogs()
    {
        QMessageBox box(QMessageBox::Question, QString(), LoadStringW(1497), QMessageBox::Yes | QMessageBox::No);
        box.show();
        walk.Visit("Qt question box");
        for (QAbstractButton* b : {box.button(QMessageBox::Yes), box.button(QMessageBox::No)}) {
            const QString text = Plain(b->text());
            if (m_bChinese)
                EXPECT_TRUE(HasHan(text)) << "question box button \"" << Utf8(text) << "\" in the Chinese interface";
            else
                EXPECT_FALSE(HasHan(text)) << Utf8(text);
            EXPECT_TRUE(text.contains(m_bChinese ? QString::fromUtf8(b == box.button(QMessageBox::Yes) ? "是" : "否")
                                                 : QString(b == box.button(QMessageBox::Yes) ? "Yes" : "No")))
                << Utf8(text);
        }
        box.hide();

        QFileDialog files(nullptr, LoadStringW(1497), QString::fromStdString(walk.Env().Home().Path()));
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.show();
        walk.Visit("Qt file dialog");
        std::vector<QString> shown;
        for (QLabel* l : files.findChildren<QLabel*>())
            if (l->isVisible() && LatinLetters(Plain(l->text())) + (HasHan(l->text()) ? 1 : 0) > 0)
                shown.push_back(Plain(l->text()));
        if (QDialogButtonBox* buttons = files.findChild<QDialogButtonBox*>())
            for (QAbstractButton* b : buttons->buttons())
                shown.push_back(Plain(b->text()));
        ASSERT_FALSE(shown.empty());
        for (const QString& t : shown) {
            if (m_bChinese)
                EXPECT_TRUE(HasHan(t)) << "file dialog text \"" << Utf8(t) << "\" in the Chinese interface";
            else
                EXPECT_FALSE(HasHan(t)) << Utf8(t);
        }
        files.hide();
    }

    std::string Report() const
    {
        std::string out;
        for (const std::string& f : m_faults)
            out += f + "\n";
        return out;
    }

    EnglishTexts m_english = BuildEnglishTexts();
    std::set<QString> m_data;
    bool m_bChinese = false;
    std::string m_strWhere;
    std::set<std::string> m_faults;
    std::set<int> m_pagesWalked;
    int m_nControls = 0;
    PageWalk walk{[this](const std::string& state) { CollectShown(state); }, [this](int page) { OnPage(page); }};
};

TEST_F(PageLanguage, EveryVisibleTextIsOfTheInterfacesLanguage)
{
    ASSERT_GT(m_english.exact.size(), 500u) << "the English tables were read";
    for (bool chinese : {false, true}) {
        m_bChinese = chinese;
        // The language id the registry or an older start-up left: the texts follow the table in
        // use, never this number.
        walk.Open({1920, 1080}, chinese, 6);
        m_data = DataTexts();
        m_pagesWalked.clear();
        walk.WalkMainWindow();
        COrvaneDlg* dlg = walk.Main();
        ASSERT_NE(dlg->m_pPageDlg, nullptr) << "the tabs were walked";
        ASSERT_NE(dlg->m_pSysSettingDlg, nullptr) << "the system settings were walked";
        ASSERT_NE(dlg->m_pPTZDlg, nullptr) << "the PTZ panel was walked";
        EXPECT_EQ(m_pagesWalked.count(PAGE_LIVE) + m_pagesWalked.count(PAGE_REC_SEARCH) + m_pagesWalked.count(PAGE_CONFIG), 3u)
            << "the live view, the record search and the configuration centre were walked";
        walk.WalkDialogs();
        walk.WalkPravex(chinese, PageWalk::PravexTexts::All);
        WalkPravexQuestion();
        WalkQtDialogs();
        walk.Close();
    }
    EXPECT_GT(m_nControls, 2000) << "the walk saw the pages";
    EXPECT_TRUE(m_faults.empty()) << m_faults.size() << " texts of the other language:\n" << Report();
}

} // namespace
