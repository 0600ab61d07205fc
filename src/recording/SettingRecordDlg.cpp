/*
 * The record strategy page: it creates its controls under numeric ids, fills their texts and lists
 * in OnInitDialog, and moves data between the controls and a RecStrategyForm through ReadControls
 * and ApplyToControls, leaving checks, parsing and stopping to CRecStrategyModel. Add, Modify and
 * Delete change g_lstRecSchemeInfo under g_csGlobalLists, then tell the configuration centre
 * through the RecordPageHooks and write the file through SaveRecInfo. The default strategy is
 * shown or made when the page initialises, and cameras that join it are saved once per event-loop
 * turn. While visible the page publishes its handle so WM_REC_STATE_CHANGED refreshes the tree
 * pictures.
 */
#include "recording/SettingRecordDlg.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecInfoFile.h"
#include "app/Settings.h"
#include "devices/DevTree.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "recording/RecordMessages.h"
#include "ui/GdiManger.h"
#include "ui/ResMsgDlg.h"
#include "ui/TGroupBox.h"
#include "ui/TransparentStatic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cstring>

// Control ids of the seven time rows, by row; CreateControls, ReadControls, ApplyToControls and
// LayoutControls walk the four tables with one index, so entry i of each belongs to the same row.
const int CSettingRecordDlg::kRowCheck[7] = {1006, 1011, 1146, 1147, 1148, 1093, 1149};
const int CSettingRecordDlg::kRowDays[7] = {1117, 1204, 1205, 1206, 1207, 1208, 1209};
const int CSettingRecordDlg::kRowFrom[7] = {1150, 1152, 1154, 1156, 1158, 1160, 1162};
const int CSettingRecordDlg::kRowTo[7] = {1151, 1153, 1155, 1157, 1159, 1161, 1163};

namespace {

// The list items in order; ApplyToControls looks items up by their text, so a pre-record value
// missing here (say 7) shows item 1, "5", and a missing file length leaves that list as it was.
const int kPreRecItems[] = {3, 5, 8, 10};
const int kFileMinuteItems[] = {10, 20, 30, 40, 50, 60};

// One hook set for all pages, reached through GetRecordPageHooks; an unset hook only makes
// CallHook log.
RecordPageHooks g_hooks;

// The configuration centre wires the hooks; a page made without it (a test's) has no one to tell.
void CallHook(const std::function<void()>& fn, const char* what)
{
    if (fn)
        fn();
    else
        WriteLog(6, "%s: not told, the record strategy page has no configuration centre", what);
}

// Seconds after midnight to a time and back: 3725 is 01:02:05, and 86399 is 23:59:59.
QTime TimeOfSeconds(int s) { return QTime(s / 3600, s / 60 % 60, s % 60); }

int SecondsOfTime(const QTime& t) { return t.hour() * 3600 + t.minute() * 60 + t.second(); }

std::string Utf8Of(const QString& s) { return s.toUtf8().toStdString(); }

// Every root and device item gets a box, unticked at first; adding and removing devices act on
// ticked items only.
void SetCheckable(QTreeWidgetItem* item)
{
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
}

// DevType 4 shows "DevId-DevName", other types DevName alone.
QString ItemText(const DevInfoRecord& d)
{
    return QString::fromUtf8(d.DevType == 4 ? (std::string(d.DevId) + "-" + d.DevName).c_str() : d.DevName);
}

// One camera when both DevName and DevId match; a null record matches nothing, so an item without
// a record never counts as present.
bool SameKey(const DevInfoRecord* a, const DevInfoRecord* b)
{
    return a && b && std::strcmp(a->DevName, b->DevName) == 0 && std::strcmp(a->DevId, b->DevId) == 0;
}

} // namespace

RecordPageHooks& GetRecordPageHooks() { return g_hooks; }

// Under a parent the dialog becomes an embedded widget; the controls exist from here on, but their
// texts and lists come in OnInitDialog.
CSettingRecordDlg::CSettingRecordDlg(QWidget* pParent) : CDialog(pParent)
{
    if (pParent)
        setWindowFlags(Qt::Widget);
    CreateControls();
}

CSettingRecordDlg::~CSettingRecordDlg()
{
    // A camera that joined the default strategy in the last turn is not lost.
    if (m_bDefaultSaveQueued)
        SaveRecInfo();
    // The shared handle is cleared only while it is still this page's, so a handle set since by
    // another window stays.
    if (RecordPageWindow() == GetSafeHwnd())
        SetRecordPageWindow(0);
    delete m_pResMsgDlg;
}

// Each control gets this page as parent and a numeric id through SetDlgCtrlID; the rest of the
// page finds them by id with GetDlgItem, so an id used in OnInitDialog or LayoutControls has to be
// created here.
void CSettingRecordDlg::CreateControls()
{
    auto label = [this](int id) {
        auto* l = new CTransparentStatic(this);
        SetDlgCtrlID(l, id);
        return l;
    };
    auto group = [this](int id) {
        auto* g = new CTGroupBox(this);
        SetDlgCtrlID(g, id);
        return g;
    };
    auto combo = [this](int id) {
        auto* c = new QComboBox(this);
        SetDlgCtrlID(c, id);
        return c;
    };
    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        SetDlgCtrlID(e, id);
        return e;
    };
    group(IDC_GROUP_STRATEGY);
    group(IDC_GROUP_BASIC);
    group(IDC_GROUP_RECORD);
    for (int id : {1173, 1174, 1175, 1241, 1176, 1177, 1178, 1284, 1259, 1260, 1203, 1180, 1183, 1181, 1188, 1189, 1179, 1182})
        label(id);
    for (int i = 0; i < 7; ++i) {
        label(1261 + i);
        label(1268 + i);
    }
    // Kept as a member because the trigger handler switches its text between the motion and the IO
    // wording.
    m_labelDetTime = GetDlgItemAs<CTransparentStatic>(IDC_STATIC_DET_TIME);
    m_editName = edit(IDC_EDIT_NAME);
    // The save-date edit and label 1174 stay hidden; ShowRecScheme still writes SaveDate into the
    // edit.
    m_editSaveDate = edit(IDC_EDIT_SAVEDATE);
    m_editSaveDate->hide();
    GetDlgItem(1174)->hide();
    for (int i = 0; i < 3; ++i) {
        m_editPath[i] = edit(IDC_EDIT_PATH1 + i);
        // Read-only: a path changes only through its browse button, which checks free space and
        // duplicates.
        m_editPath[i]->setReadOnly(true);
        m_btnBrowse[i].setParent(this);
        SetDlgCtrlID(&m_btnBrowse[i], IDC_BTN_BROWSE1 + i);
        // Button i passes path number i + 1, 1 to 3, which the handler turns back into an index.
        connect(&m_btnBrowse[i], &QPushButton::clicked, this, [this, i] { OnBnClickedBtnBrowsePath(i + 1); });
    }
    m_editDetTime = edit(IDC_EDIT_DET_TIME);
    // Digits only, and empty is allowed; the edit stays disabled until a motion or IO trigger is
    // chosen.
    m_editDetTime->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_editDetTime));
    m_editDetTime->setEnabled(false);
    m_comboStorage = combo(IDC_COMBO_STORAGE_SCHEME);
    m_comboTrigger = combo(IDC_COMBO_TRIGGER);
    m_comboStream = combo(IDC_COMBO_STREAM);
    m_comboFileTime = combo(IDC_COMBO_FILE_TIME);
    m_comboOnOff = combo(IDC_COMBO_ONOFF);
    m_comboPreRec = combo(IDC_COMBO_PREREC);
    m_checkAudio = new QCheckBox(this);
    SetDlgCtrlID(m_checkAudio, IDC_CHECK_AUDIO);
    for (int i = 0; i < 7; ++i) {
        m_rowCheck[i] = new QCheckBox(this);
        SetDlgCtrlID(m_rowCheck[i], kRowCheck[i]);
        m_rowDays[i] = combo(kRowDays[i]);
        // Both ends show seconds, so a row can end at 23:59:59; SecondsOfTime reads all three
        // fields.
        for (QTimeEdit** t : {&m_rowFrom[i], &m_rowTo[i]}) {
            *t = new QTimeEdit(this);
            (*t)->setDisplayFormat("HH:mm:ss");
        }
        SetDlgCtrlID(m_rowFrom[i], kRowFrom[i]);
        SetDlgCtrlID(m_rowTo[i], kRowTo[i]);
    }
    m_treeSchemeDev = new QTreeWidget(this);
    SetDlgCtrlID(m_treeSchemeDev, IDC_TREE_SCHEME_DEV);
    m_treeAllDev = new QTreeWidget(this);
    SetDlgCtrlID(m_treeAllDev, IDC_TREE_ALL_DEV);
    const struct {
        CGdipButton* b;
        int id;
    } buttons[] = {{&m_btnAddDev, IDC_BTN_ADD_DEV},       {&m_btnRemoveDev, IDC_BTN_REMOVE_DEV}, {&m_btnAddScheme, IDC_BTN_ADD_SCHEME},
                   {&m_btnDelScheme, IDC_BTN_DEL_SCHEME}, {&m_btnModify, IDC_BTN_MODIFY}};
    for (const auto& b : buttons) {
        b.b->setParent(this);
        SetDlgCtrlID(b.b, b.id);
    }
    connect(&m_btnAddDev, &QPushButton::clicked, this, [this] { OnBnClickedBtnAddDev(); });
    connect(&m_btnRemoveDev, &QPushButton::clicked, this, [this] { OnBnClickedBtnRemoveDev(); });
    connect(&m_btnAddScheme, &QPushButton::clicked, this, [this] { OnBnClickedBtnAddScheme(); });
    connect(&m_btnDelScheme, &QPushButton::clicked, this, [this] { OnBnClickedBtnDelScheme(); });
    connect(&m_btnModify, &QPushButton::clicked, this, [this] { OnBnClickedBtnModify(); });
    // activated fires on the user's choice only, not on setCurrentIndex, so ShowRecScheme calls
    // the handler itself.
    connect(m_comboTrigger, qOverload<int>(&QComboBox::activated), this, [this](int) { OnCbnSelchangeComboTrigger(); });
    // A click on the root's check box flips the root before the click arrives; a click on its
    // text does not. The root's tick at the press tells the two apart.
    for (QTreeWidget* tree : {m_treeAllDev, m_treeSchemeDev}) {
        // One per tree, shared by its two handlers: the root's tick at the press, or -1 when a
        // device item or nothing was pressed.
        auto pressed = std::make_shared<int>(-1);
        connect(tree, &QTreeWidget::itemPressed, this, [pressed](QTreeWidgetItem* item) {
            *pressed = item && item->childCount() ? item->checkState(0) : -1;
        });
        connect(tree, &QTreeWidget::itemClicked, this, [this, tree, pressed](QTreeWidgetItem* item) {
            // Example: the root is unticked at the press (0); a click on its box leaves it Checked
            // (2), the values differ and every child is ticked. A click on its text leaves it at
            // 0, so the click goes to the tree's own handler, which flips the children instead.
            if (item && item->childCount() && *pressed >= 0 && *pressed != item->checkState(0)) {
                // The box itself was clicked: the children follow the root's new tick.
                for (int i = 0; i < item->childCount(); ++i)
                    item->child(i)->setCheckState(0, item->checkState(0));
                tree->setCurrentItem(item);
            } else if (tree == m_treeAllDev) {
                OnNMClickTreeAllDev(item);
            } else {
                OnNMClickTreeSchemeDev(item);
            }
            *pressed = -1;
        });
    }
    // The engine posts this while the page is visible; handling it only refreshes the pictures.
    MapMessage(WM_REC_STATE_CHANGED, [this](WPARAM w, LPARAM l) { return OnRecStateChanged(w, l); });
}

// Order matters: the message box exists before CreateDefaultScheme below may report a failed save,
// and the trees and day lists exist before it shows a strategy in them.
BOOL CSettingRecordDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The page's own message box.
    m_pResMsgDlg = new CResMsgDlg(this);
    m_pResMsgDlg->Create();
    // Texts.
    const struct {
        int id;
        int text;
    } texts[] = {{1256, 730}, {1257, 731}, {1258, 740}, {1173, 732}, {1174, 733}, {1175, 734}, {1241, 735},
                 {1259, 738}, {1260, 739}, {1203, 741}, {1180, 743}, {1183, 744}, {1181, 745}, {1188, 746},
                 {1189, 747}, {1179, 748}, {1182, 749}, {IDC_CHECK_AUDIO, 742}};
    // Each id gets its string by the widget's kind; an id whose widget is no label, group box or
    // check box keeps its text.
    for (const auto& t : texts) {
        QWidget* w = GetDlgItem(t.id);
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(LoadStringW(t.text));
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            g->setTitle(LoadStringW(t.text));
        else if (auto* c = qobject_cast<QCheckBox*>(w))
            c->setText(LoadStringW(t.text));
    }
    for (int i = 0; i < 3; ++i)
        GetDlgItemAs<QLabel>(1176 + i)->setText(LoadStringW(736) + QString::number(i + 1));
    for (int i = 0; i < 7; ++i) {
        m_rowCheck[i]->setText(LoadStringW(750) + QString::number(i + 1));
        GetDlgItemAs<QLabel>(1261 + i)->setText(LoadStringW(751));
        GetDlgItemAs<QLabel>(1268 + i)->setText(LoadStringW(752));
    }
    // Lists.
    m_comboStorage->addItems({LoadStringW(756), LoadStringW(757)});
    // Storage item 1 and trigger item 0, the schedule, are the starting choices, as in the form's
    // defaults.
    m_comboStorage->setCurrentIndex(1);
    m_comboTrigger->addItems({LoadStringW(758), LoadStringW(759), LoadStringW(798)});
    m_comboTrigger->setCurrentIndex(0);
    m_comboOnOff->addItems({LoadStringW(760), LoadStringW(761)});
    m_comboOnOff->setCurrentIndex(0);
    m_comboStream->addItems({LoadStringW(762), LoadStringW(763)});
    // A LoginType other than 0 fixes the stream list at item 0 and disables it; otherwise item 1
    // is shown, the form's default.
    if (LoginType != 0) {
        m_comboStream->setCurrentIndex(0);
        m_comboStream->setEnabled(false);
    } else {
        m_comboStream->setCurrentIndex(1);
    }
    for (int v : kPreRecItems)
        m_comboPreRec->addItem(QString::number(v));
    // Item 1 is "5", the form's default; the list stays disabled under the schedule trigger.
    m_comboPreRec->setCurrentIndex(1);
    m_comboPreRec->setEnabled(false);
    for (int v : kFileMinuteItems)
        m_comboFileTime->addItem(QString::number(v));
    // Item 2 is "30", the form's default file length.
    m_comboFileTime->setCurrentIndex(2);
    m_editDetTime->setText("60");
    // Buttons.
    for (int i = 0; i < 3; ++i) {
        m_btnBrowse[i].LoadImageFromResource(189, "PNG");
        m_btnBrowse[i].SetCaption(LoadStringW(737));
    }
    m_btnAddDev.LoadImageFromResource(189, "PNG");
    m_btnAddDev.SetCaption(LoadStringW(764));
    m_btnRemoveDev.LoadImageFromResource(189, "PNG");
    m_btnRemoveDev.SetCaption(LoadStringW(765));
    for (CGdipButton* b : {&m_btnAddScheme, &m_btnDelScheme, &m_btnModify})
        b->LoadImageFromResource(190, "PNG");
    m_btnAddScheme.SetCaption(LoadStringW(753));
    m_btnDelScheme.SetCaption(LoadStringW(754));
    m_btnModify.SetCaption(LoadStringW(755));
    // Device lists, time rows, the default strategy.
    InitDevTrees();
    // The day lists are filled and the trees made before CreateDefaultScheme, whose ShowRecScheme
    // reads the controls and fills the strategy tree.
    ResetTimeRows();
    CreateDefaultScheme();
    // Field lengths.
    m_editName->setMaxLength(256);
    m_editSaveDate->setMaxLength(256);
    for (QLineEdit* e : m_editPath)
        e->setMaxLength(1024);
    // The page is set up: the note and the layout follow.
    m_bInitialized = 1;
    GetDlgItemAs<QLabel>(IDC_STATIC_NOTE)->setText(LoadStringW(799));
    // The first layout; from now on resizeEvent repeats it, since m_bInitialized is set.
    LayoutControls();
    return 1;
}

// ---- messages ----

void CSettingRecordDlg::ShowMessage(const QString& text)
{
    // The text is kept even while no message box exists, before OnInitDialog.
    m_strLastMessage = text;
    if (m_pResMsgDlg)
        m_pResMsgDlg->ShowMsg(text, RESMSG_NOTICE);
}

void CSettingRecordDlg::ShowMessage(int nString) { ShowMessage(LoadStringW(nString)); }

// ---- the form ----

RecStrategyForm CSettingRecordDlg::ReadControls() const
{
    RecStrategyForm f;
    f.name = Utf8Of(m_editName->text());
    for (int i = 0; i < 3; ++i)
        f.paths[i] = Utf8Of(m_editPath[i]->text());
    // An empty list answers currentIndex -1, which std::max turns into 0; file length and
    // pre-record are read from the item text, so "30" gives 30.
    f.nStorageScheme = std::max(0, m_comboStorage->currentIndex());
    f.nStartType = std::max(0, m_comboTrigger->currentIndex());
    f.nOnOff = std::max(0, m_comboOnOff->currentIndex());
    f.nRecStreamType = std::max(0, m_comboStream->currentIndex());
    f.bRecAudio = m_checkAudio->isChecked() ? 1 : 0;
    f.nFileMinutes = m_comboFileTime->currentText().toInt();
    f.nPreRecTime = m_comboPreRec->currentText().toInt();
    f.detRecTime = Utf8Of(m_editDetTime->text());
    for (int i = 0; i < 7; ++i) {
        f.rows[i].bTicked = m_rowCheck[i]->isChecked() ? 1 : 0;
        f.rows[i].nDayIndex = std::max(0, m_rowDays[i]->currentIndex());
        f.rows[i].nStart = SecondsOfTime(m_rowFrom[i]->time());
        f.rows[i].nEnd = SecondsOfTime(m_rowTo[i]->time());
    }
    // Devices in tree order; an item without a record is skipped, and with no strategy root the
    // list stays empty.
    if (m_hStrategyRoot) {
        for (int i = 0; i < m_hStrategyRoot->childCount(); ++i)
            if (const DevInfoRecord* rec = CDevTree::GetItemRecord(m_hStrategyRoot->child(i)))
                f.devices.emplace_back(rec->DevName, rec->DevId);
    }
    return f;
}

void CSettingRecordDlg::ApplyToControls(const RecStrategyForm& f, bool bKeepPreRec)
{
    m_editName->setText(QString::fromUtf8(f.name.c_str()));
    for (int i = 0; i < 3; ++i)
        m_editPath[i]->setText(QString::fromUtf8(f.paths[i].c_str()));
    // bKeepPreRec leaves the pre-record list as it is, for the second pass of ShowRecScheme.
    if (!bKeepPreRec) {
        const int idx = m_comboPreRec->findText(QString::number(f.nPreRecTime));
        m_comboPreRec->setCurrentIndex(idx >= 0 ? idx : 1);
    }
    const int fileIdx = m_comboFileTime->findText(QString::number(f.nFileMinutes));
    if (fileIdx >= 0)
        m_comboFileTime->setCurrentIndex(fileIdx);
    // Out-of-range values show item 0: nStartType 5 shows the schedule trigger.
    m_comboStorage->setCurrentIndex(f.nStorageScheme >= 0 && f.nStorageScheme < 2 ? f.nStorageScheme : 0);
    m_comboTrigger->setCurrentIndex(f.nStartType >= 0 && f.nStartType < 3 ? f.nStartType : 0);
    m_comboOnOff->setCurrentIndex(f.nOnOff >= 0 && f.nOnOff < 2 ? f.nOnOff : 0);
    m_comboStream->setCurrentIndex(f.nRecStreamType >= 0 && f.nRecStreamType < 2 ? f.nRecStreamType : 0);
    m_checkAudio->setChecked(f.bRecAudio != 0);
    m_editDetTime->setText(QString::fromUtf8(f.detRecTime.c_str()));
    for (int i = 0; i < 7; ++i) {
        m_rowCheck[i]->setChecked(f.rows[i].bTicked != 0);
        m_rowDays[i]->setCurrentIndex(f.rows[i].nDayIndex);
        m_rowFrom[i]->setTime(TimeOfSeconds(f.rows[i].nStart));
        m_rowTo[i]->setTime(TimeOfSeconds(f.rows[i].nEnd));
    }
}

void CSettingRecordDlg::ResetTimeRows()
{
    for (int i = 0; i < 7; ++i) {
        m_rowCheck[i]->setChecked(false);
        // Each row's day list is rebuilt from strings 767 to 774, eight items for nDayIndex 0 to
        // 7, then shows item 0 and the full day, unticked.
        m_rowDays[i]->clear();
        for (int d = 767; d <= 774; ++d)
            m_rowDays[i]->addItem(LoadStringW(d));
        m_rowDays[i]->setCurrentIndex(0);
        m_rowFrom[i]->setTime(QTime(0, 0, 0));
        m_rowTo[i]->setTime(QTime(23, 59, 59));
    }
}

void CSettingRecordDlg::ShowRecScheme(RecSchemeInfo* pScheme)
{
    if (!pScheme)
        return;
    // The default strategy's name disables Delete while it is shown.
    m_btnDelScheme.setEnabled(CRecStrategyModel::DefaultSchemeName() != pScheme->SchemeName);
    m_pCurScheme = pScheme;
    // A strategy held after its deletion is freed once another is shown; showing that same pointer
    // keeps it.
    if (m_pDeletedScheme && m_pDeletedScheme.get() != pScheme)
        m_pDeletedScheme.reset();
    RecStrategyForm f = ReadControls();
    // The schedule trigger keeps the alarm recording time that the edit holds.
    const std::string keepDet = f.detRecTime;
    {
        // The record engine switches a strategy off when its disks are full.
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        CRecStrategyModel::FormFromScheme(*pScheme, f);
    }
    // Only schedule strategies (start type neither 1 nor 2) get the kept time back: with "90" in
    // the edit, showing a schedule strategy leaves "90" whatever FormFromScheme wrote.
    if (pScheme->StartType != 1 && pScheme->StartType != 2)
        f.detRecTime = keepDet;
    ApplyToControls(f, false);
    m_editSaveDate->setText(QString::number(pScheme->SaveDate));
    // The trigger's controls, the pre-record choice as shown.
    const int preRec = m_comboPreRec->currentIndex();
    OnCbnSelchangeComboTrigger();
    m_comboPreRec->setCurrentIndex(preRec);
    // The rows are reset, which rebuilds their day lists, and the form is applied again with the
    // pre-record left alone, so the rows end as the strategy has them.
    ResetTimeRows();
    ApplyToControls(f, true);
    // The strategy tree is rebuilt from the live device records.
    FillSchemeDevTree(*pScheme);
}

void CSettingRecordDlg::OnCbnSelchangeComboTrigger()
{
    const int trigger = m_comboTrigger->currentIndex();
    // Index 0, or -1 on an empty list, is the schedule trigger: file length on, alarm time and
    // pre-record off.
    if (trigger <= 0) {
        m_editDetTime->setEnabled(false);
        m_comboFileTime->setEnabled(true);
        m_comboPreRec->setEnabled(false);
        return;
    }
    m_comboFileTime->setEnabled(false);
    m_editDetTime->setEnabled(true);
    // Motion and IO start at item 3, "10" seconds; trigger 2 labels the time with string 1421,
    // trigger 1 with 746.
    m_comboPreRec->setCurrentIndex(3);
    m_comboPreRec->setEnabled(true);
    m_labelDetTime->setText(LoadStringW(trigger == 2 ? 1421 : 746));
    m_labelDetTime->update();
}

// ---- storage paths ----

int CSettingRecordDlg::CheckStoragePath(const std::string& path)
{
    // 0 makes the caller keep the old path; message 777 says why.
    if (CRecStrategyModel::HasFreeSpace(path))
        return 1;
    ShowMessage(777);
    return 0;
}

void CSettingRecordDlg::OnBnClickedBtnBrowsePath(int n)
{
    if (n < 1 || n > 3)
        return;
    const QString title = LoadStringW(776);
    // A set m_fnChooseFolder stands in for the folder dialog, which otherwise opens at the slot's
    // current path.
    const QString chosen = m_fnChooseFolder ? m_fnChooseFolder(title)
                                            : QFileDialog::getExistingDirectory(this, title, m_editPath[n - 1]->text(),
                                                                                QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) {
        // Cancelling is the one way to clear a storage path.
        m_editPath[n - 1]->clear();
        return;
    }
    const std::string path = Utf8Of(chosen);
    // A folder without enough space leaves the slot's text as it was.
    if (!CheckStoragePath(path))
        return;
    for (int i = 0; i < 3; ++i) {
        // The slot itself is skipped, so choosing its own folder again is accepted; the same
        // folder in another slot is refused with 796.
        if (i != n - 1 && CRecStrategyModel::SameFolder(path, Utf8Of(m_editPath[i]->text()))) {
            ShowMessage(796);
            return;
        }
    }
    m_editPath[n - 1]->setText(chosen);
}

// ---- add, modify, delete ----

void CSettingRecordDlg::SaveAndReport()
{
    // Message 60012 with the file's path put into its first placeholder by arg.
    if (!SaveRecInfo())
        ShowMessage(LoadStringW(60012).arg(QString::fromUtf8((GetAppFolder() + "Config/RecInfo.xml").c_str())));
}

void CSettingRecordDlg::RememberDeleted(RecSchemeInfo* pScheme)
{
    // The shown strategy is held in m_pDeletedScheme so m_pCurScheme does not dangle;
    // ShowRecScheme or Add frees it later. Any other is freed now.
    if (pScheme == m_pCurScheme) {
        m_pDeletedScheme.reset(pScheme);
    } else {
        delete pScheme;
    }
}

void CSettingRecordDlg::OnBnClickedBtnAddScheme()
{
    const RecStrategyForm form = ReadControls();
    RecRefusal refusal = CRecStrategyModel::CheckAdd(form);
    if (refusal.Refused()) {
        ShowMessage(refusal.text);
        return;
    }
    // Null skip name, so no existing strategy is left out of the conflict test.
    std::unique_ptr<RecSchemeInfo> scheme = CRecStrategyModel::ReadForm(form, nullptr, refusal);
    if (!scheme) {
        ShowMessage(refusal.text);
        return;
    }
    // The list takes the strategy and the page shows it, so a held deleted strategy is no longer
    // shown and can go.
    RecSchemeInfo* s = scheme.release();
    m_pCurScheme = s;
    m_pDeletedScheme.reset();
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        g_lstRecSchemeInfo.push_back(s);
    }
    CallHook(g_hooks.ShowRecSchemeTree, "COrvaneDlg::ShowRecSchemeTree (the configuration centre's strategy tree)");
    m_btnDelScheme.setEnabled(CRecStrategyModel::DefaultSchemeName() != s->SchemeName);
    ShowMessage(791);
    SaveAndReport();
}

void CSettingRecordDlg::OnBnClickedBtnModify()
{
    const RecStrategyForm form = ReadControls();
    // m_pCurScheme is the shown strategy that the check compares the form with.
    RecRefusal refusal = CRecStrategyModel::CheckModify(form, m_pCurScheme);
    if (refusal.Refused()) {
        ShowMessage(refusal.text);
        return;
    }
    const std::string curName = m_pCurScheme->SchemeName;
    // The strategy's own name is skipped, so its old times do not conflict with its new ones.
    std::unique_ptr<RecSchemeInfo> fresh = CRecStrategyModel::ReadForm(form, curName.c_str(), refusal);
    if (!fresh) {
        ShowMessage(refusal.text);
        return;
    }
    RecSchemeInfo* found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        // Found by name under the lock, not by pointer.
        for (RecSchemeInfo* s : g_lstRecSchemeInfo) {
            if (s && curName == s->SchemeName) {
                found = s;
                break;
            }
        }
        if (found) {
            // Its recordings stop before the fields change, under the same lock the engine takes,
            // with bModify clearing the alarm flags too.
            CRecStrategyModel::StopSchemeRecordings(*found, true);
            // Assigned in place: the settings part is copied and both lists moved, so the object
            // keeps its address and m_pCurScheme and the list still point to it; fresh is freed
            // when the function returns.
            static_cast<RecSchemeSettings&>(*found) = static_cast<const RecSchemeSettings&>(*fresh);
            found->lstDev = std::move(fresh->lstDev);
            found->lstRecTime = std::move(fresh->lstRecTime);
        }
    }
    const int on = form.nOnOff;
    // The hooks are told even when the strategy was not found: the default strategy's switch is
    // mirrored, and ClearAllRecordSwitch is called whenever the form is switched off.
    if (curName == CRecStrategyModel::DefaultSchemeName()) {
        if (g_hooks.MirrorDefaultSwitch)
            g_hooks.MirrorDefaultSwitch(on);
        else
            WriteLog(6, "%s: not told, the record strategy page has no configuration centre", "the record buttons 1297 and 1289");
    }
    if (on == 0)
        CallHook(g_hooks.ClearAllRecordSwitch, "COrvaneDlg::m_bDefaultRec and the all-record button 1289");
    if (!found) {
        ShowMessage(786);
        return;
    }
    // If the page shows another object than the one changed, the changed one is shown.
    if (m_pCurScheme != found)
        ShowRecScheme(found);
    CallHook(g_hooks.ShowRecSchemeTree, "COrvaneDlg::ShowRecSchemeTree (the configuration centre's strategy tree)");
    m_btnDelScheme.setEnabled(CRecStrategyModel::DefaultSchemeName() != found->SchemeName);
    ShowMessage(785);
    SaveAndReport();
}

void CSettingRecordDlg::OnBnClickedBtnDelScheme()
{
    // Nothing shown: message 792.
    if (!m_pCurScheme) {
        ShowMessage(792);
        return;
    }
    const std::string name = m_pCurScheme->SchemeName;
    RecSchemeInfo* removed = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        auto it = std::find_if(g_lstRecSchemeInfo.begin(), g_lstRecSchemeInfo.end(),
                               [&](const RecSchemeInfo* s) { return s && name == s->SchemeName; });
        if (it != g_lstRecSchemeInfo.end()) {
            removed = *it;
            // Stopped with bModify false and removed, both under the lock; freeing waits until
            // after it.
            CRecStrategyModel::StopSchemeRecordings(*removed, false);
            g_lstRecSchemeInfo.erase(it);
        }
    }
    if (removed)
        RememberDeleted(removed);
    ShowMessage(793);
    CallHook(g_hooks.ShowRecSchemeTree, "COrvaneDlg::ShowRecSchemeTree (the configuration centre's strategy tree)");
    SaveAndReport();
}

// ---- the default strategy and the device lists ----

RecSchemeInfo* CSettingRecordDlg::FindDefaultScheme()
{
    // The pointer outlives the lock; only this thread adds or removes strategies.
    const std::string name = CRecStrategyModel::DefaultSchemeName();
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    for (RecSchemeInfo* s : g_lstRecSchemeInfo)
        if (s && name == s->SchemeName)
            return s;
    return nullptr;
}

int CSettingRecordDlg::CreateDefaultScheme()
{
    // Cameras that joined the default strategy just before are in the file now.
    FlushDefaultSchemeSave();
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        // No devices, no default strategy; 0 is returned here as on every path.
        if (g_lstDevInfo.empty())
            return 0;
    }
    // Only this thread adds or removes strategies: the one found stays while it is shown.
    if (RecSchemeInfo* s = FindDefaultScheme()) {
        ShowRecScheme(s);
        return 0;
    }
    // Made once per page: if this page's default strategy has gone from the list, it is not made
    // again.
    if (m_bDefaultSchemeCreated)
        return 0;
    // The disks are measured before the lock is taken.
    const std::vector<std::string> roots = CRecStrategyModel::DefaultStorageRoots();
    RecSchemeInfo* s = nullptr;
    {
        // Copies of the live records, which the record engine writes.
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        // MakeDefaultScheme copies the live records, so it runs under the lock.
        s = CRecStrategyModel::MakeDefaultScheme(roots).release();
    }
    // Shown before it joins the list; the hook and the save follow.
    ShowRecScheme(s);
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        g_lstRecSchemeInfo.push_back(s);
    }
    CallHook(g_hooks.ShowRecSchemeTree, "COrvaneDlg::ShowRecSchemeTree (the configuration centre's strategy tree)");
    SaveAndReport();
    m_bDefaultSchemeCreated = 1;
    return 0;
}

void CSettingRecordDlg::AddDevToDefaultScheme(DevInfoRecord dev)
{
    // An NVR's own record and the decoders are not recorded: they never join a strategy.
    if (!CRecStrategyModel::IsRecordable(dev))
        return;
    RecSchemeInfo* def = FindDefaultScheme();
    if (!def)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        // A camera joins once: a DevName already in the list stops it, whatever its DevId.
        for (const DevInfoRecord& c : def->lstDev)
            if (std::strcmp(c.DevName, dev.DevName) == 0)
                return;
        def->lstDev.push_back(dev);
    }
    // The camera's place reaches the file at once (a crash must not lose it): once for all the
    // cameras an add hands over in one turn of the event loop, or sooner when the add ends with
    // CreateDefaultScheme.
    if (!m_bDefaultSaveQueued) {
        // The flag lets the calls of one event-loop turn share one zero-delay timer; the
        // destructor saves if the timer never ran.
        m_bDefaultSaveQueued = true;
        QTimer::singleShot(0, this, [this] { FlushDefaultSchemeSave(); });
    }
}

void CSettingRecordDlg::FlushDefaultSchemeSave()
{
    if (!m_bDefaultSaveQueued)
        return;
    // Cleared before saving, so a failed save is reported once and not retried by itself.
    m_bDefaultSaveQueued = false;
    SaveAndReport();
}

void CSettingRecordDlg::ExpandAll(QTreeWidget* tree)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        (*it)->setExpanded(true);
}

void CSettingRecordDlg::InitDevTrees()
{
    CDevTree* model = CDevTree::GetInstance();
    // Both trees take the model's pictures; the strategy tree starts as an empty root that
    // ShowRecScheme fills.
    model->AttachImageList(m_treeSchemeDev);
    model->AttachImageList(m_treeAllDev);
    FillAllDevTree();
    m_hStrategyRoot = model->AddRootItem(m_treeSchemeDev, LoadStringW(766));
    SetCheckable(m_hStrategyRoot);
}

void CSettingRecordDlg::FillAllDevTree()
{
    // The items' pictures show the states the record engine writes.
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    CDevTree* model = CDevTree::GetInstance();
    QTreeWidgetItem* root = model->AddRootItem(m_treeAllDev, LoadStringW(766));
    SetCheckable(root);
    // Only recordable cameras are listed, each item carrying its live record.
    for (const DevInfoRecord& d : g_lstDevInfo) {
        if (!CRecStrategyModel::IsRecordable(d))
            continue;
        SetCheckable(model->AddDeviceItem(root, ItemText(d).toUtf8().constData(), d));
    }
    ExpandAll(m_treeAllDev);
}

void CSettingRecordDlg::FillSchemeDevTree(const RecSchemeInfo& scheme)
{
    std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
    CDevTree* model = CDevTree::GetInstance();
    m_hStrategyRoot = model->AddRootItem(m_treeSchemeDev, LoadStringW(766));
    SetCheckable(m_hStrategyRoot);
    for (const DevInfoRecord& c : scheme.lstDev) {
        for (const DevInfoRecord& d : g_lstDevInfo) {
            // Each strategy camera is looked up in the live list by name and id; one no longer
            // there, or a type-4 record with CurNVRChannel 0, gets no item, and ReadControls then
            // leaves it out of a modified strategy.
            if (std::strcmp(d.DevName, c.DevName) != 0 || std::strcmp(d.DevId, c.DevId) != 0 ||
                (d.DevType == 4 && d.CurNVRChannel == 0))
                continue;
            SetCheckable(model->AddDeviceItem(m_hStrategyRoot, ItemText(d).toUtf8().constData(), d));
            break;
        }
    }
    ExpandAll(m_treeSchemeDev);
}

void CSettingRecordDlg::OnBnClickedBtnAddDev()
{
    // The all-devices root is the first top-level item.
    QTreeWidgetItem* all = m_treeAllDev->topLevelItemCount() ? m_treeAllDev->topLevelItem(0) : nullptr;
    if (!all || !m_hStrategyRoot)
        return;
    for (int i = 0; i < all->childCount(); ++i) {
        QTreeWidgetItem* item = all->child(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        const DevInfoRecord* rec = CDevTree::GetItemRecord(item);
        if (!rec)
            continue;
        bool present = false;
        // A ticked camera already under the strategy root (SameKey) is not added twice; the ticks
        // in the all-devices tree stay.
        for (int k = 0; k < m_hStrategyRoot->childCount() && !present; ++k)
            present = SameKey(CDevTree::GetItemRecord(m_hStrategyRoot->child(k)), rec);
        if (!present)
            SetCheckable(CDevTree::GetInstance()->AddDeviceItem(m_hStrategyRoot, ItemText(*rec).toUtf8().constData(), *rec));
    }
    ExpandAll(m_treeSchemeDev);
}

void CSettingRecordDlg::OnBnClickedBtnRemoveDev()
{
    if (!m_hStrategyRoot)
        return;
    // Backwards, so taking a child does not shift the ones still to be checked; the taken item is
    // freed.
    for (int i = m_hStrategyRoot->childCount() - 1; i >= 0; --i)
        if (m_hStrategyRoot->child(i)->checkState(0) == Qt::Checked)
            delete m_hStrategyRoot->takeChild(i);
}

void CSettingRecordDlg::OnNMClickTreeAllDev(QTreeWidgetItem* item)
{
    if (!item)
        return;
    if (item->childCount()) {
        // Example: root unticked, so every child is ticked; the root's own box is left as it is.
        // The strategy tree's handler below does the same.
        const Qt::CheckState to = item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        for (int i = 0; i < item->childCount(); ++i)
            item->child(i)->setCheckState(0, to);
    }
    m_treeAllDev->setCurrentItem(item);
}

void CSettingRecordDlg::OnNMClickTreeSchemeDev(QTreeWidgetItem* item)
{
    if (!item)
        return;
    if (item->childCount()) {
        const Qt::CheckState to = item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        for (int i = 0; i < item->childCount(); ++i)
            item->child(i)->setCheckState(0, to);
    }
    m_treeSchemeDev->setCurrentItem(item);
}

LRESULT CSettingRecordDlg::OnRecStateChanged(WPARAM, LPARAM)
{
    // Both trees' pictures are redrawn from the records the engine updates.
    CDevTree::GetInstance()->UpdateItemImages(m_treeAllDev);
    CDevTree::GetInstance()->UpdateItemImages(m_treeSchemeDev);
    return 0;
}

// ---- window ----

void CSettingRecordDlg::showEvent(QShowEvent* e)
{
    // Published first, so a change the engine posts from now on reaches the page.
    SetRecordPageWindow(GetSafeHwnd());
    // What changed while the page was hidden shows at once.
    OnRecStateChanged(0, 0);
    CDialog::showEvent(e);
}

void CSettingRecordDlg::hideEvent(QHideEvent* e)
{
    // Cleared only while it is still this page's handle.
    if (RecordPageWindow() == GetSafeHwnd())
        SetRecordPageWindow(0);
    CDialog::hideEvent(e);
}

void CSettingRecordDlg::keyPressEvent(QKeyEvent* e)
{
    // The page never closes itself.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
        (e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier))) {
        e->accept();
        return;
    }
    // Any other key keeps the dialog's handling.
    CDialog::keyPressEvent(e);
}

void CSettingRecordDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    CGdiManger gdi;
    // The background image is drawn into the whole page on every paint.
    gdi.DrawImageInRect((GetAppFolder() + "Images/Pagebk.jpg").c_str(), rect(), &p);
}

void CSettingRecordDlg::resizeEvent(QResizeEvent* e)
{
    CDialog::resizeEvent(e);
    if (m_bInitialized)
        LayoutControls();
}

void CSettingRecordDlg::LayoutControls()
{
    // The layout never goes below 900 by 620; a smaller page is laid out as if it had that size.
    const int W = std::max(width(), 900);
    const int H = std::max(height(), 620);
    const int half = H / 2;
    const int wide = StringTable::Language() == StringTable::LANG_RUSSIAN ? 40 : 0;   // Russian labels need more room
    auto at = [this](int id, int x, int y, int w, int h) {
        if (QWidget* c = GetDlgItem(id))
            c->setGeometry(x, y, w, h);
    };
    at(IDC_GROUP_STRATEGY, 2, 2, W - 4, H - 4);
    at(IDC_GROUP_BASIC, 10, 20, W - 20, half - 24);
    at(IDC_GROUP_RECORD, 10, half, W - 20, H - half - 50);
    // Basic settings on the left of the upper half.
    const int lx = 20, ex = 140 + wide, ew = 260;
    at(1173, lx, 44, 118 + wide, 22);
    at(IDC_EDIT_NAME, ex, 44, ew, 22);
    at(1174, lx, 44, 0, 0);
    at(1175, lx, 72, 118 + wide, 22);
    at(IDC_COMBO_STORAGE_SCHEME, ex, 72, ew, 22);
    at(1241, lx, 100, 118 + wide, 22);
    at(IDC_COMBO_TRIGGER, ex, 100, ew, 22);
    for (int i = 0; i < 3; ++i) {
        at(1176 + i, lx, 128 + 28 * i, 118 + wide, 22);
        at(IDC_EDIT_PATH1 + i, ex, 128 + 28 * i, ew, 22);
        at(IDC_BTN_BROWSE1 + i, ex + ew + 6, 128 + 28 * i, 70, 22);
    }
    at(IDC_STATIC_NOTE, lx, 214, W / 2 - 40, 36);
    // The two device lists side by side on the right, a quarter of the width each.
    const int q = W / 4;
    // Example: W 900 gives q 225: the strategy tree at x 450, 215 wide, and the all-devices tree
    // at x 675, 205 wide, ending at 880.
    at(1259, W / 2, 30, q - 10, 20);
    at(IDC_TREE_SCHEME_DEV, W / 2, 52, q - 10, half - 90);
    at(1260, W / 2 + q, 30, q - 20, 20);
    at(IDC_TREE_ALL_DEV, W / 2 + q, 52, q - 20, half - 90);
    at(IDC_BTN_ADD_DEV, W / 2 + q, half - 34, 70, 24);
    at(IDC_BTN_REMOVE_DEV, W / 2 + q + 76, half - 34, 70, 24);
    // Record settings in the lower half.
    int y = half + 22;
    // Example: H 620 gives half 310; the first line sits at 332, the second at 360 and the time
    // rows from 392, 26 apart, so the last at 548 ends at 570, above the buttons at 578.
    at(1203, lx, y, 100 + wide, 22);
    at(IDC_COMBO_STREAM, 122 + wide, y, 110, 22);
    at(IDC_CHECK_AUDIO, 250 + wide, y, 130, 22);
    at(1180, 390 + wide, y, 150 + wide, 22);
    // Each widened column to the left adds wide, so later columns shift by up to three times wide.
    at(IDC_COMBO_FILE_TIME, 545 + 2 * wide, y, 60, 22);
    at(1183, 610 + 2 * wide, y, 60, 22);
    y += 28;
    at(1181, lx, y, 100 + wide, 22);
    at(IDC_COMBO_ONOFF, 122 + wide, y, 110, 22);
    at(1188, 250 + wide, y, 140 + wide, 22);
    at(IDC_EDIT_DET_TIME, 395 + 2 * wide, y, 50, 22);
    at(1189, 450 + 2 * wide, y, 90, 22);
    at(1179, 545 + 2 * wide, y, 100 + wide, 22);
    at(IDC_COMBO_PREREC, 650 + 3 * wide, y, 50, 22);
    at(1182, 705 + 3 * wide, y, 40, 22);
    y += 32;
    for (int i = 0; i < 7; ++i) {
        const int ry = y + 26 * i;
        at(kRowCheck[i], lx, ry, 110 + wide, 22);
        at(kRowDays[i], 135 + wide, ry, 110, 22);
        at(1261 + i, 255 + wide, ry, 40, 22);
        at(kRowFrom[i], 300 + wide, ry, 90, 22);
        at(1268 + i, 400 + wide, ry, 30, 22);
        at(kRowTo[i], 435 + wide, ry, 90, 22);
    }
    at(IDC_BTN_ADD_SCHEME, lx, H - 42, 110, 28);
    at(IDC_BTN_DEL_SCHEME, lx + 120, H - 42, 110, 28);
    at(IDC_BTN_MODIFY, lx + 240, H - 42, 110, 28);
}
