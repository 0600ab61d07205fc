/*
 * Keeps the broadcast targets and the audio format in BroadcastInfo.xml, and provides the page
 * that edits them. LoadBroadcastFile first checks the length of every DevId and DevName and
 * refuses the whole file if any is too long; it then keeps only entries that FindByKey still finds
 * in g_lstDevInfo. The page shows a device tree, filled by a hook, and a broadcast tree whose
 * items carry each device's id and name under two custom data roles; ItemRecord turns an item back
 * into its record. Add copies checked devices across, Remove drops checked entries, and OK stops
 * any running broadcast, rebuilds m_lstBroadcast from the broadcast tree and saves it. The saved
 * list is loaded by a timer 3 s after the dialog initialises.
 */
#include "liveview/DlgBroadcast.h"

#include "app/DevInfoRecord.h"
#include "app/Settings.h"
#include "app/Log.h"
#include "app/XmlFieldTable.h"
#include "liveview/LiveViewHooks.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoToolbarDlg.h"
#include "components/devlink/DevLinkCtrl.h"
#include "platform/FileIo.h"
#include "platform/StringTable.h"
#include "platform/XmlFile.h"
#include "ui/UiTypes.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <cstring>

namespace {

// The default document. It names G.711 ("1"): the codec the page starts with, so a first start
// and the next one use the same.
const char kDefaultBroadcastInfo[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n"
                                     "<BroadcastList audio=\"1\">\n"
                                     "</BroadcastList>";
constexpr size_t kDefaultBroadcastInfoSize = 2048;
// DevId and DevName are both checked against this limit, taken from the size of
// BroadcastEntry::DevId; a refusal reports one less than it as the allowed length.
constexpr size_t kKeyFileSize = FileSizeOfRoom(sizeof(BroadcastEntry::DevId));

// The key of a record kept in the items of the broadcast tree.
constexpr int kRoleDevId = Qt::UserRole + 100;
constexpr int kRoleDevName = Qt::UserRole + 101;

std::string BroadcastPath() { return ConfigFilePath("BroadcastInfo.xml"); }

QString Label(const DevInfoRecord& rec)
{
    // Records of DevType 4 are labelled "DevId-DevName", and all others by their name alone.
    if (rec.DevType == 4)
        return QString::fromUtf8(rec.DevId) + "-" + QString::fromUtf8(rec.DevName);
    return QString::fromUtf8(rec.DevName);
}

int Icon(const DevInfoRecord& rec)
{
    // The icon index follows online, watching and recording; an offline record, or flags that are
    // not 0 or 1, gets 2.
    if (rec.Online == 1) {
        if (rec.bWatching == 1 && rec.bRecording == 1)
            return 10;
        if (rec.bWatching == 1 && rec.bRecording == 0)
            return 7;
        if (rec.bWatching == 0 && rec.bRecording == 1)
            return 6;
        if (rec.bWatching == 0 && rec.bRecording == 0)
            return 3;
    }
    return 2;
}

DevInfoRecord* FindByKey(const char* szDevId, const char* szDevName)
{
    for (DevInfoRecord& rec : g_lstDevInfo) {
        // Records of DevType 4 whose CurNVRChannel is 0 are never matched.
        if (rec.DevType == 4 && rec.CurNVRChannel == 0)
            continue;
        // Both id and name must match exactly, and the first record that matches is returned.
        if (std::strcmp(rec.DevId, szDevId) == 0 && std::strcmp(rec.DevName, szDevName) == 0)
            return &rec;
    }
    return nullptr;
}

// The record an item of either tree stands for (null for the roots and for removed records).
DevInfoRecord* ItemRecord(const QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    const QByteArray id = item->data(0, kRoleDevId).toByteArray();
    // Items that carry the key role are looked up by id and name; items without it are resolved by
    // the GetTreeItemRecord hook, or give null when it is missing.
    if (!id.isNull())
        return FindByKey(id.constData(), item->data(0, kRoleDevName).toByteArray().constData());
    const LiveViewHooks& h = GetLiveViewHooks();
    return h.GetTreeItemRecord ? h.GetTreeItemRecord(item) : nullptr;
}

} // namespace

DevInfoRecord* FindBroadcastRecord(const BroadcastEntry& entry) { return FindByKey(entry.DevId, entry.DevName); }

int LoadBroadcastFile(std::list<BroadcastEntry>& lst, int& nAudioCodec)
{
    const std::string path = BroadcastPath();
    TiXmlDocument doc;
    // Any result other than Loaded returns -1; a document with no root returns 0 and adds nothing.
    if (LoadConfigFile(path, doc, kDefaultBroadcastInfo, kDefaultBroadcastInfoSize, kPlainFileMode) != ConfigLoad::Loaded)
        return -1;
    const TiXmlElement* root = doc.RootElement();
    if (!root)
        return 0;
    int n = 0;
    // This first pass checks every element before any entry is added, so a field that is too long
    // rejects the whole file and leaves lst unchanged.
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ++n;
        for (const char* attr : {"DevId", "DevName"}) {
            const char* v = e->Attribute(attr);
            if (v && !FitsFileField(v, kKeyFileSize)) {
                RefuseConfigFile(path, {"DevInfo " + std::to_string(n) + ", " + attr, kKeyFileSize - 1});
                return -1;
            }
        }
    }
    int audio = 0;
    if (root->QueryIntAttribute("audio", &audio) == TIXML_SUCCESS)
        nAudioCodec = audio != 0 ? 0 : 1;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* id = e->Attribute("DevId");
        if (!id)
            continue;
        const char* name = e->Attribute("DevName");
        // A saved device that left the device list is skipped.
        if (!FindByKey(id, name ? name : ""))
            continue;
        BroadcastEntry& entry = lst.emplace_back();
        CopyText(entry.DevId, id);
        CopyText(entry.DevName, name ? name : "");
    }
    return 0;
}

bool SaveBroadcastFile(const std::list<BroadcastEntry>& lst, int nAudioCodec)
{
    ConfigSave save(BroadcastPath());
    TiXmlDocument doc;
    TiXmlElement* root = save.Begin(doc);
    if (!root)
        return false;
    // Any children the root comes with are dropped, so the file holds exactly the current list.
    root->Clear();
    // This is the inverse of the load mapping: codec 0 is written as audio="1", and anything else
    // as "0".
    root->SetAttribute("audio", nAudioCodec == 0 ? 1 : 0);
    for (const BroadcastEntry& entry : lst) {
        auto* e = new TiXmlElement("DevInfo");
        e->SetAttribute("DevId", save.Text("DevId", FieldText(entry.DevId), kKeyFileSize).c_str());
        e->SetAttribute("DevName", save.Text("DevName", FieldText(entry.DevName), kKeyFileSize).c_str());
        root->LinkEndChild(e);
    }
    return save.Finish(doc, kPlainFileMode);
}

// ---- the page ----

CDlgBroadcast::CDlgBroadcast(QWidget* pParent) : CDialog(pParent)
{
    setWindowFlags(Qt::Widget);
    resize(740, 400);
    m_pLabelBroadcast = new QLabel(this);
    SetDlgCtrlID(m_pLabelBroadcast, IDC_LABEL_BROADCAST);
    m_pLabelBroadcast->setGeometry(10, 8, 280, 18);
    m_treeBroadcast = new QTreeWidget(this);
    SetDlgCtrlID(m_treeBroadcast, IDC_TREE_BROADCAST);
    m_treeBroadcast->setGeometry(10, 28, 280, 300);
    m_pLabelDevice = new QLabel(this);
    SetDlgCtrlID(m_pLabelDevice, IDC_LABEL_DEVICE);
    m_pLabelDevice->setGeometry(400, 8, 280, 18);
    m_treeDevice = new QTreeWidget(this);
    SetDlgCtrlID(m_treeDevice, IDC_TREE_DEVICE);
    m_treeDevice->setGeometry(400, 28, 280, 300);
    for (QTreeWidget* t : {m_treeBroadcast, m_treeDevice}) {
        t->setHeaderHidden(true);
        t->setColumnCount(1);
    }
    m_pBtnAdd = new QPushButton(this);
    SetDlgCtrlID(m_pBtnAdd, IDC_ADD);
    m_pBtnAdd->setGeometry(305, 130, 80, 24);
    m_pBtnRemove = new QPushButton(this);
    SetDlgCtrlID(m_pBtnRemove, IDC_REMOVE);
    m_pBtnRemove->setGeometry(305, 170, 80, 24);
    m_pFrame = new QGroupBox(this);
    SetDlgCtrlID(m_pFrame, IDC_AUDIO_FRAME);
    m_pFrame->setGeometry(10, 334, 400, 56);
    m_pLabelFormat = new QLabel(m_pFrame);
    SetDlgCtrlID(m_pLabelFormat, IDC_LABEL_FORMAT);
    m_pLabelFormat->setGeometry(10, 24, 120, 20);
    m_pG711 = new QRadioButton(QStringLiteral("G711"), m_pFrame);
    SetDlgCtrlID(m_pG711, IDC_G711);
    m_pG711->setGeometry(140, 24, 80, 20);
    m_pAac = new QRadioButton(QStringLiteral("AAC"), m_pFrame);
    SetDlgCtrlID(m_pAac, IDC_AAC);
    m_pAac->setGeometry(230, 24, 80, 20);
    m_pBtnOk = new QPushButton(this);
    SetDlgCtrlID(m_pBtnOk, IDC_OK);
    m_pBtnOk->setGeometry(600, 350, 80, 26);
    m_pBtnOk->setAutoDefault(false);
    QObject::connect(m_pBtnAdd, &QPushButton::clicked, this, [this]() { OnBnClickedBtnAdd(); });
    QObject::connect(m_pBtnRemove, &QPushButton::clicked, this, [this]() { OnBnClickedBtnRemove(); });
    QObject::connect(m_pBtnOk, &QPushButton::clicked, this, [this]() { OnOK(); });
    // The children's boxes follow the box of an item that has children.
    for (QTreeWidget* t : {m_treeBroadcast, m_treeDevice}) {
        // Every setCheckState on a child fires itemChanged again, so the state cascades down to
        // every level. Only children that differ are set, and a child's change is never passed up
        // to its parent.
        QObject::connect(t, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int) {
            const Qt::CheckState state = item->checkState(0);
            for (int i = 0; i < item->childCount(); ++i)
                if (item->child(i)->checkState(0) != state)
                    item->child(i)->setCheckState(0, state);
        });
        // A click on an item makes it the current item of its tree.
        QObject::connect(t, &QTreeWidget::itemClicked, this, [t](QTreeWidgetItem* item, int) { t->setCurrentItem(item); });
    }
}

BOOL CDlgBroadcast::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The device tree and the broadcast list.
    InitTrees();
    // Captions from the string table.
    m_pBtnAdd->setText(QStringLiteral("<== ") + LoadStringW(764));
    m_pBtnRemove->setText(LoadStringW(765) + QStringLiteral(" ==>"));
    m_pBtnOk->setText(LoadStringW(1065));
    m_pFrame->setTitle(LoadStringW(1070));
    m_pLabelFormat->setText(LoadStringW(1071));
    m_pLabelBroadcast->setText(LoadStringW(1076));
    m_pLabelDevice->setText(LoadStringW(1077));
    // G.711 is the format until the saved list says otherwise.
    m_pG711->setChecked(true);
    // The saved broadcast list is loaded a little after the dialog shows.
    SetTimer(TIMER_LOAD_BROADCAST, 3000);
    return 1;
}

void CDlgBroadcast::InitTrees()
{
    const LiveViewHooks& h = GetLiveViewHooks();
    for (QTreeWidget* t : {m_treeBroadcast, m_treeDevice})
        CallLiveViewHook(h.AttachDeviceImages, "CDlgBroadcast::InitTrees", "AttachDeviceImages", t);
    FillDevTree();
    m_treeBroadcast->clear();
    m_hBroadcastRoot = new QTreeWidgetItem(m_treeBroadcast);
    m_hBroadcastRoot->setText(0, LoadStringW(766));
    // The root is checkable so that checking it checks every entry through the cascade, which lets
    // Remove clear all of them.
    m_hBroadcastRoot->setFlags(m_hBroadcastRoot->flags() | Qt::ItemIsUserCheckable);
    m_hBroadcastRoot->setCheckState(0, Qt::Unchecked);
    if (h.GetDeviceIcon)
        m_hBroadcastRoot->setIcon(0, h.GetDeviceIcon(0));
}

void CDlgBroadcast::OnTimer(UINT_PTR id)
{
    if (id == TIMER_LOAD_BROADCAST)
        LoadBroadcastInfo();
    else
        CDialog::OnTimer(id);
}

int CDlgBroadcast::LoadBroadcastInfo()
{
    // The timer is killed first, so the load runs only once.
    KillTimer(TIMER_LOAD_BROADCAST);
    m_lstBroadcast.clear();
    // The saved list and its audio format; the format buttons follow the file's format.
    int codec = m_nAudioCodec;
    const int result = LoadBroadcastFile(m_lstBroadcast, codec);
    if (result == 0 && codec != m_nAudioCodec) {
        m_nAudioCodec = codec;
        m_pG711->setChecked(codec == 0);
        m_pAac->setChecked(codec != 0);
    }
    return result;
}

bool CDlgBroadcast::SaveBroadcastInfo() { return SaveBroadcastFile(m_lstBroadcast, m_pG711->isChecked() ? 0 : 1); }

void CDlgBroadcast::FillDevTree()
{
    // The device tree's own channel list: every device but decoders and NVRs themselves, with the
    // label, state picture and record of each; expanded.
    CallLiveViewHook(GetLiveViewHooks().FillChannelList, "CDlgBroadcast::FillDevTree", "FillChannelList", m_treeDevice);
    // Every item, parents included, becomes checkable and starts unchecked.
    for (QTreeWidgetItemIterator it(m_treeDevice); *it; ++it) {
        (*it)->setFlags((*it)->flags() | Qt::ItemIsUserCheckable);
        (*it)->setCheckState(0, Qt::Unchecked);
    }
    ExpandAll(m_treeDevice);
}

void CDlgBroadcast::AddBroadcastItem(const DevInfoRecord& rec)
{
    auto* item = new QTreeWidgetItem(m_hBroadcastRoot);
    item->setText(0, Label(rec));
    // These keys let ItemRecord and the duplicate check in Add find the record again.
    item->setData(0, kRoleDevId, QByteArray(rec.DevId));
    item->setData(0, kRoleDevName, QByteArray(rec.DevName));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    const LiveViewHooks& h = GetLiveViewHooks();
    if (h.GetDeviceIcon)
        item->setIcon(0, h.GetDeviceIcon(Icon(rec)));
}

void CDlgBroadcast::FillBroadcastTree()
{
    // Refilled from the saved entries; an entry whose device is gone is left out.
    qDeleteAll(m_hBroadcastRoot->takeChildren());
    for (const BroadcastEntry& entry : m_lstBroadcast)
        if (const DevInfoRecord* rec = FindBroadcastRecord(entry))
            AddBroadcastItem(*rec);
    m_hBroadcastRoot->setExpanded(true);
}

void CDlgBroadcast::ExpandAll(QTreeWidget* pTree)
{
    for (QTreeWidgetItemIterator it(pTree); *it; ++it)
        (*it)->setExpanded(true);
}

void CDlgBroadcast::OnBnClickedBtnAdd()
{
    QTreeWidgetItem* root = m_treeDevice->topLevelItem(0);
    if (!root)
        return;
    // Only the direct children of the first top-level item are looked at, and deeper items are
    // ignored. Unchecked items, and items with no record, are skipped.
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        const DevInfoRecord* rec = ItemRecord(item);
        if (!rec)
            continue;
        bool present = false;
        // An entry counts as present when both id and name match, and the search stops at the
        // first match.
        for (int k = 0; k < m_hBroadcastRoot->childCount() && !present; ++k) {
            const QTreeWidgetItem* b = m_hBroadcastRoot->child(k);
            present = b->data(0, kRoleDevId).toByteArray() == QByteArray(rec->DevId) &&
                      b->data(0, kRoleDevName).toByteArray() == QByteArray(rec->DevName);
        }
        if (!present)
            AddBroadcastItem(*rec);
    }
    ExpandAll(m_treeBroadcast);
}

void CDlgBroadcast::OnBnClickedBtnRemove()
{
    // The loop walks backwards, so taking child k does not shift the indexes of the children still
    // to be visited.
    for (int k = m_hBroadcastRoot->childCount() - 1; k >= 0; --k)
        if (m_hBroadcastRoot->child(k)->checkState(0) == Qt::Checked)
            delete m_hBroadcastRoot->takeChild(k);
}

int CDlgBroadcast::ClickItem(QTreeWidget* pTree, QTreeWidgetItem* pItem)
{
    if (!pItem)
        return 0;
    // As a click on the item's box: it toggles, and the children follow it.
    pItem->setCheckState(0, pItem->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    pTree->setCurrentItem(pItem);
    return 0;
}

int CDlgBroadcast::OnNMClickDevTree(QTreeWidgetItem* pItem) { return ClickItem(m_treeDevice, pItem); }

int CDlgBroadcast::OnNMClickBroadcastTree(QTreeWidgetItem* pItem) { return ClickItem(m_treeBroadcast, pItem); }

void CDlgBroadcast::OnOK()
{
    const LiveViewHooks& h = GetLiveViewHooks();
    CVideoToolbarDlg* toolbar = h.GetMainToolbar ? h.GetMainToolbar() : nullptr;
    // A running broadcast ends first.
    if (!m_lstBroadcast.empty() && toolbar && toolbar->m_bBroadcasting) {
        for (const BroadcastEntry& entry : m_lstBroadcast) {
            DevInfoRecord* rec = FindBroadcastRecord(entry);
            if (!rec)
                continue;
            for (CRtspEvents* ev : {rec->pRtspEvent1, rec->pRtspEvent2})
                if (ev)
                    ev->SetBroadcastState(0);
            rec->nBroadcastStatus = 0;
        }
        if (CDevLinkCtrl* ctrl = h.GetDevLinkCtrl ? h.GetDevLinkCtrl() : nullptr)
            ctrl->DevLinkStopBroadcast();
        toolbar->SetButtonImage(IDC_TB_BROADCAST, kPicBroadcastOff);
        toolbar->m_bBroadcasting = 0;
    }
    // The list is taken over from the broadcast tree.
    m_lstBroadcast.clear();
    // Every child of the broadcast root is taken, checked or not, using the keys that
    // AddBroadcastItem stored.
    for (int k = 0; k < m_hBroadcastRoot->childCount(); ++k) {
        const QTreeWidgetItem* item = m_hBroadcastRoot->child(k);
        BroadcastEntry& entry = m_lstBroadcast.emplace_back();
        CopyText(entry.DevId, item->data(0, kRoleDevId).toByteArray().toStdString());
        CopyText(entry.DevName, item->data(0, kRoleDevName).toByteArray().toStdString());
    }
    m_nAudioCodec = m_pG711->isChecked() ? 0 : 1;
    // The list is saved; the operator is told of a success only when the file was written.
    if (SaveBroadcastInfo()) {
        CallLiveViewHook(h.ShowMainMsg, "CDlgBroadcast::OnOK", "ShowMainMsg", LoadStringW(1080));
    } else {
        // On failure the rebuilt m_lstBroadcast stays in memory even though the file was not
        // written.
        WriteLog(3, "CDlgBroadcast::OnOK(): BroadcastInfo.xml was not saved; the list holds until the program ends");
        ShowConfigSaveFailure(this, "BroadcastInfo.xml");
    }
}

void CDlgBroadcast::keyPressEvent(QKeyEvent* e)
{
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}
