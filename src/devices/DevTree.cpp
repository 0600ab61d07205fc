/*
 * Builds and refreshes the Qt tree views of devices, groups, record schemes, users, roles, e-maps
 * and relayed upstream devices from the global lists, and brings the device channel up at start.
 * Init creates the shared command channel, event sink and stream puller, then runs InitDevice on
 * each record. InitDevice logs the record in, hands it to the ONVIF probe, or queues a copy for
 * the P2P poll thread. That thread asks the cloud service for online states, writes them back into
 * g_lstDevInfo under g_csGlobalLists and posts WM_REFRESH_TREE. Items carry their kind, key names
 * and icon index in data roles, and the GetItem* methods find the list entry again by those names.
 * The Update/Set*Icon methods repaint icons in place without rebuilding the tree.
 */
#include "devices/DevTree.h"
#include "devices/DeviceListDlg.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudAnswer.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/OnvifProbe.h"
#include "liveview/RtspEvents.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/LogText.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "platform/Wnd.h"
#include "platform/XmlGuard.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tinyxml.h>
#include <unordered_map>

namespace {

// The item kind role holds a DevTreeItemKind value. GetItemKind reads it, and NewItem sets
// DTI_NONE until a caller overrides it.
constexpr int kRoleKind = Qt::UserRole;
// Relay items store the raw bytes of their XrDeviceItem in this role instead of a name.
constexpr int kRoleKey1 = Qt::UserRole + 1;  // DevId, group or scheme name
constexpr int kRoleKey2 = Qt::UserRole + 2;  // DevName
// The icon index is cached here so that SetItemImage can skip unchanged icons and GetItemImage can
// read the index back.
constexpr int kRoleImage = Qt::UserRole + 3;

// A null string becomes an empty QString.
QString Utf8(const char* s) { return QString::fromUtf8(s ? s : ""); }

// The "Stream1".."Stream5" part of a DVS channel name: its last 7 characters.
QString Last7(const char* name) { return Utf8(name).right(7); }

// Joins the id and the name with the 0x1f separator so that ("ab","c") and ("a","bc") give
// different keys.
std::string DeviceKey(const char* devId, const char* devName) { return std::string(devId) + '\x1f' + devName; }

// Encoder stream channels are listed when the setting is on or while page 4 is current.
bool ShowChannels() { return g_bShowChannels == 1 || g_nCurPage == 4; }

// Decoders appear with the all flag, on some configuration sub-pages and on the TV wall page.
bool ShowDecoders(int bAll, bool onlineTree)
{
    // On page 3, configuration sub-pages 0 and 4 always show decoders. Sub-page 3 shows them only
    // in the group tree (onlineTree false), not in the online tree.
    if (bAll || g_nCurPage == 4)
        return true;
    if (g_nCurPage != 3)
        return false;
    return g_nCfgPage == 0 || g_nCfgPage == 4 || (!onlineTree && g_nCfgPage == 3);
}

// A plain 16x16 picture per state: nodes and groups as folders, channels as coloured lamps.
QIcon MakeIcon(int index)
{
    QPixmap pm(16, 16);
    // The transparent fill leaves the row background visible around the lamp and folder shapes.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    auto lamp = [&](QColor c) {
        p.setPen(Qt::black);
        p.setBrush(c);
        p.drawEllipse(2, 2, 12, 12);
    };
    switch (index) {
    case ICON_NODE: p.fillRect(1, 3, 14, 10, QColor(0x40, 0x70, 0xC0)); break;
    case ICON_GROUP: p.fillRect(1, 4, 14, 10, QColor(0xE0, 0xB0, 0x40)); break;
    case ICON_OFFLINE: lamp(Qt::gray); break;
    case ICON_ONLINE: lamp(QColor(0x30, 0xB0, 0x30)); break;
    case ICON_RECORDING: lamp(QColor(0xD0, 0x30, 0x30)); break;
    case ICON_WATCHING: lamp(QColor(0x30, 0x80, 0xE0)); break;
    case ICON_WATCH_REC: lamp(QColor(0xA0, 0x30, 0xC0)); break;
    case ICON_ALARM: lamp(QColor(0xFF, 0xA0, 0x00)); break;
    case ICON_NVR_UNREACHABLE: p.fillRect(1, 3, 14, 10, Qt::darkGray); break;
    case ICON_UNREACHABLE: lamp(Qt::darkGray); break;
    default: break;
    }
    return QIcon(pm);
}

// Each tree built here has a single top-level item, the root made by BeginTree or AddRootItem.
QTreeWidgetItem* RootOf(QTreeWidget* tree) { return tree->topLevelItemCount() ? tree->topLevelItem(0) : nullptr; }

// The item after `item` in visible (expanded) order, or null.
QTreeWidgetItem* NextVisible(QTreeWidget* tree, QTreeWidgetItem* item) { return tree->itemBelow(item); }

} // namespace

CDevTree* CDevTree::GetInstance()
{
    // The instance is built on the first call and shared by every later call.
    static CDevTree* instance = new CDevTree;
    return instance;
}

CDevTree::CDevTree()
{
    // One icon per index, so an image number doubles as the index into m_imgList.
    for (int i = 0; i < ICON_COUNT; ++i)
        m_imgList.push_back(MakeIcon(i));
}

// The poll thread uses this object's members, so it is stopped and joined before they go.
CDevTree::~CDevTree() { StopP2pPoll(); }

// ---- bring-up ----

int CDevTree::Init()
{
    WriteLog(6, "CDevTree::Init(): Begin initialize... ... ");
    // Each shared object is created only if it is missing. The sink is advised only when it is
    // newly made, so a second Init neither duplicates nor re-advises it.
    if (!g_pDevLinkCtrl)
        g_pDevLinkCtrl = new CDevLinkCtrl;
    if (!g_pDevLinkEvents) {
        g_pDevLinkEvents = new CDevLinkEvents;
        g_pDevLinkCtrl->Advise(g_pDevLinkEvents);
    }
    if (!g_pStreamFetchCtrl)
        g_pStreamFetchCtrl = new CStreamFetchCtrl;

    // A running poll thread reads m_lstP2pPoll, so it must be stopped before the list is cleared
    // and refilled.
    StopP2pPoll();
    m_lstP2pPoll.clear();
    // Clearing the last encoder address makes the first encoder record of this pass log in again.
    m_szLastDvsAddr[0] = 0;
    // Only fields of existing records change, on the user-interface thread, which alone adds and
    // removes records: the list lock is not needed.
    for (auto& rec : g_lstDevInfo)
        InitDevice(rec);

    // The thread starts only when some record was queued, with both flags reset so that the new
    // thread does not stop at once.
    if (!m_lstP2pPoll.empty()) {
        m_bP2pStop = false;
        m_bP2pAbort = false;
        m_p2pThread = std::thread([this]() { P2pOnlinePollThread(); });
    }
    return 0;
}

void CDevTree::InitDevice(DevInfoRecord& rec)
{
    rec.DevLinkCtrl = g_pDevLinkCtrl;
    rec.pDevLinkEvents = g_pDevLinkEvents;

    GiveStreamObjects(rec);

    // Only type 1 records and the channel-0 record of a type 4 NVR (whose address ends in "-0")
    // get a login-only stream. Other types leave len at -1, so no stream is added.
    if (rec.nPltDev == 1 || rec.UseP2P != 0) {
        // The address is at most 255 characters: a longer one would name another device once
        // cut, so such a record gets no login-only stream.
        char url[4096] = {};
        int len = -1;
        if (rec.DevType == 1)
            len = snprintf(url, sizeof url, "p2p://%s@%s/mpeg4%s#%s\r\nonlylogin=true", rec.DevId, rec.p2pSvr, "cif",
                           rec.p2pSvrList);
        else if (rec.DevType == 4 && rec.CurNVRChannel == 0)
            len = snprintf(url, sizeof url, "p2p://%s@%s/mpeg4%s#%s-%d\r\nonlylogin=true", rec.DevId, rec.p2pSvr, "cif",
                           rec.p2pSvrList, 0);
        // snprintf returns the full length it wanted to write, so this test sees the uncut length
        // even when the buffer had room.
        if (len > 255)
            WriteLog(6, "CDevTree::InitDevice(): P2P address too long, DevName=%s", rec.DevName);
        else if (len > 0 && g_pStreamFetchCtrl)
            rec.lLoginStreamId = g_pStreamFetchCtrl->StreamFetchAddStream(url, rec.LoginName, rec.LoginPsw, rec.RtpOverRtsp);
    }

    // With a non-zero LoginType a record gets only its stream objects and login stream: no login,
    // probe or poll.
    if (LoginType != 0)
        return;

    // P2P records are never logged in directly. Types 1 and 4 are queued as copies for the poll
    // thread, and other P2P types get nothing more.
    if (rec.UseP2P != 0) {
        if (rec.DevType == 1 || rec.DevType == 4)
            m_lstP2pPoll.push_back(rec);
        return;
    }
    if (rec.OnvifDev == 1) {
        // Both stream objects are marked as ONVIF before the record goes to the probe.
        rec.pRtspEvent1->m_bOnvifDevice = 1;
        rec.pRtspEvent2->m_bOnvifDevice = 1;
        AddOnvifProbe(&rec);
        return;
    }
    if (!g_pDevLinkCtrl)
        return;
    auto login = [&]() {
        // Visit mode 2 uses the NAT login, with the port narrowed to 16 bits.
        if (rec.VisitMod == 2)
            rec.lDevLinkId = g_pDevLinkCtrl->DevLinkLoginNat(rec.IPAddr, static_cast<uint16_t>(rec.PtzPort), rec.LoginName,
                                                             rec.LoginPsw);
        else
            rec.lDevLinkId = g_pDevLinkCtrl->DevLinkLogin(rec.IPAddr, rec.PtzPort, rec.LoginName, rec.LoginPsw);
        WriteLog(6, "CDevTree::Init():Add a device channel, DevName=%s, DevLinkId=%ld, ip=%s, port=%d, name=%s",
                 rec.DevName, static_cast<long>(rec.lDevLinkId), rec.IPAddr, rec.PtzPort, rec.LoginName);
    };
    // Every non-encoder record logs in and gets the time sync settings. Encoder channels log in
    // only when their address differs from the previous encoder record's. With addresses A, A, B,
    // the second A record is not logged in here and keeps its old lDevLinkId.
    if (rec.DevType != 0) {
        login();
        g_pDevLinkCtrl->DevLinkSetTiming(rec.lDevLinkId, SyncTime.enable, SyncTime.diff, SyncTime.interval);
    } else if (std::strcmp(rec.IPAddr, m_szLastDvsAddr) != 0) {
        // One login serves every stream channel of an encoder; its channels stand together.
        login();
        CopyText(m_szLastDvsAddr, rec.IPAddr);
    }
}

void CDevTree::StopP2pPoll()
{
    // The abort flag is raised first and outside the lock, so that a cloud query in progress can
    // end.
    m_bP2pAbort = true;
    {
        // The stop flag is set under the mutex that the waiting thread holds while it checks its
        // predicate, so the wake-up below cannot be missed.
        std::lock_guard<std::mutex> lk(m_p2pMutex);
        m_bP2pStop = true;
    }
    m_p2pWake.notify_all();
    if (m_p2pThread.joinable())
        m_p2pThread.join();
}

void CDevTree::P2pOnlinePollThread()
{
    {
        std::unique_lock<std::mutex> lk(m_p2pMutex);
        // The thread waits 2 seconds before the first query. A stop within that time ends it with
        // no poll and no refresh post.
        if (m_p2pWake.wait_for(lk, std::chrono::milliseconds(2000), [this]() { return m_bP2pStop; }))
            return;
    }
    P2pOnlinePoll();
    m_lstP2pPoll.clear();
    // The refresh is posted even when an abort cut the poll short, so the main window rebuilds
    // from whatever states were written.
    PostMessage(m_hMainWnd, WM_REFRESH_TREE, 0, 0);
}

void CDevTree::P2pOnlinePoll()
{
    // A stop ends the query in hand.
    CloudAbortScope abort(&m_bP2pAbort);
    // len goes in as the buffer size, and CloudGetDevInfo is given it by address so it can report
    // the answer length back.
    std::vector<char> answer(20480);
    for (auto& copy : m_lstP2pPoll) {
        if (m_bP2pAbort)
            return;
        // NVR channel records are not queried. Their states come from the answer for their
        // channel-0 record, further down.
        if (copy.DevType == 4 && copy.CurNVRChannel > 0)
            continue;
        const char* dot = std::strchr(copy.DevDomainName, '.');
        // The server is whatever follows the first dot of DevDomainName: "a.b.c" gives "b.c". A
        // name without a dot gives an empty server.
        const char* server = dot ? dot + 1 : "";
        int len = static_cast<int>(answer.size());
        const int rc = CloudGetDevInfo(server, 80, copy.DevId, copy.LoginName, copy.LoginPsw, answer.data(), &len);
        if (rc != CLOUD_OK) {
            WriteLog(6, "CDevTree: P2P state of %s not known, code=%d", copy.DevId, rc);
            continue;
        }
        // The service's text need not be UTF-8: what is not becomes U+FFFD, and the markup and
        // the numbers read here stay as they are.
        const std::string text = ToValidUtf8(std::string(answer.data(), static_cast<size_t>(std::max(0, len))));
        TiXmlDocument doc;
        const XmlRefusal refusal = ParseGuardedXml(text, doc);
        const TiXmlElement* root = doc.RootElement();
        if (!root) {
            // Once until the device's answer reads again: every tree rebuild polls anew.
            if (m_p2pUnreadable.insert(copy.DevId).second)
                WriteLog(6, "CDevTree::P2pOnlinePoll: unreadable answer for DevId=%s (%s): %s", copy.DevId,
                         refusal == XmlRefusal::None ? "no root element" : XmlRefusalText(refusal),
                         LogExcerpt(text).c_str());
            continue;
        }
        // A readable answer clears the mark, so a later failure for the same device is logged
        // again.
        m_p2pUnreadable.erase(copy.DevId);
        int channels = 0;
        char states[128] = {};
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const char* v = e->GetText();
            if (std::strcmp(e->Value(), "err") == 0) {
                // This one error code marks the device unreachable (-1) and stops reading the rest
                // of the answer.
                if (v && std::atoi(v) == -8378952) {
                    copy.Online = -1;
                    break;
                }
            } else if (std::strcmp(e->Value(), "ls") == 0) {
                for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                    const char* cv = c->GetText() ? c->GetText() : "";
                    if (std::strcmp(c->Value(), "devisonline") == 0)
                        copy.Online = std::atoi(cv) > 0 ? 1 : 0;
                    else if (std::strcmp(c->Value(), "devchannelcount") == 0)
                        channels = std::clamp(std::atoi(cv), 0, kCloudMaxNvrChannels);
                    else if (std::strcmp(c->Value(), "devchannelstate") == 0)
                        CopyText(states, cv);
                }
                // Character i of devchannelstate is the state of channel i+1. With "12" and 3
                // channels, channel 1 gets 1, channel 2 gets 2 and channel 3 gets 0. A character
                // that is not a digit also gives 0.
                if (copy.DevType == 4) {
                    const size_t len = std::strlen(states);
                    for (int i = 0; i < channels; ++i)
                        for (auto& ch : m_lstP2pPoll)
                            if (ch.DevType == 4 && ch.CurNVRChannel == i + 1 && std::strcmp(ch.DevId, copy.DevId) == 0) {
                                // A channel beyond the end of the text is offline.
                                const char d = static_cast<size_t>(i) < len ? states[i] : '0';
                                ch.Online = (d >= '0' && d <= '9') ? d - '0' : 0;
                                break;
                            }
                }
            }
        }
    }
    // This thread is not the user-interface thread, so the results are copied back under the
    // global list lock. Each is matched by type, channel and DevId, and only the first match is
    // written.
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (const auto& copy : m_lstP2pPoll)
        for (auto& rec : g_lstDevInfo)
            if (rec.DevType == copy.DevType && rec.CurNVRChannel == copy.CurNVRChannel && std::strcmp(rec.DevId, copy.DevId) == 0) {
                rec.Online = copy.Online;
                break;
            }
}

// ---- tree filling ----

void CDevTree::AttachImageList(QTreeWidget* tree)
{
    if (!tree)
        return;
    // Every tree shares the 16-pixel icons and 20-pixel rows, with no header.
    tree->setIconSize(QSize(16, 16));
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    tree->setStyleSheet(QStringLiteral("QTreeView::item { height: 20px; }"));
}

void CDevTree::SetItemImage(QTreeWidgetItem* item, int image)
{
    const QVariant old = item->data(0, kRoleImage);
    // An item that has no image yet always gets one.
    if (old.isValid() && old.toInt() == image)
        return;
    item->setData(0, kRoleImage, image);
    // An index outside the list, such as -1, is stored but leaves the shown icon as it is.
    if (image >= 0 && image < static_cast<int>(m_imgList.size()))
        item->setIcon(0, m_imgList[static_cast<size_t>(image)]);
}

QTreeWidgetItem* CDevTree::NewItem(QTreeWidgetItem* parent, const QString& text, int image)
{
    auto* item = new QTreeWidgetItem(parent);
    item->setText(0, text);
    item->setData(0, kRoleKind, DTI_NONE);
    SetItemImage(item, image);
    return item;
}

QTreeWidgetItem* CDevTree::DeviceItem(QTreeWidgetItem* parent, const char* text, int image, const DevInfoRecord& rec)
{
    QTreeWidgetItem* item = NewItem(parent, Utf8(text), image);
    item->setData(0, kRoleKind, DTI_DEVICE);
    // Both the id and the name are stored, because GetItemRecord needs both to find the record
    // again.
    item->setData(0, kRoleKey1, QByteArray(rec.DevId));
    item->setData(0, kRoleKey2, QByteArray(rec.DevName));
    return item;
}

QTreeWidgetItem* CDevTree::BeginTree(QTreeWidget* tree, unsigned rootString)
{
    // Clearing deletes every earlier item, so any item pointer held from a former build is dead
    // after this call.
    tree->clear();
    auto* root = new QTreeWidgetItem(tree);
    // The root's text comes from the string table under the given number.
    root->setText(0, LoadStringW(rootString));
    root->setData(0, kRoleKind, DTI_NONE);
    SetItemImage(root, ICON_NODE);
    return root;
}

QTreeWidgetItem* CDevTree::AddRootItem(QTreeWidget* tree, const QString& text)
{
    // A null tree gives no root, and AddDeviceItem then adds nothing under it.
    if (!tree)
        return nullptr;
    tree->clear();
    QTreeWidgetItem* root = NewItem(nullptr, text, ICON_NODE);
    tree->addTopLevelItem(root);
    return root;
}

QTreeWidgetItem* CDevTree::AddDeviceItem(QTreeWidgetItem* parent, const char* text, const DevInfoRecord& rec)
{
    return parent ? DeviceItem(parent, text, StateIcon(rec), rec) : nullptr;
}

void CDevTree::ExpandAndSelectRoot(QTreeWidget* tree, bool select)
{
    QTreeWidgetItem* root = RootOf(tree);
    if (!root)
        return;
    // Expand every item: walking in visible order reaches each one after its parent opened.
    for (QTreeWidgetItem* it = root; it; it = NextVisible(tree, it))
        it->setExpanded(true);
    if (select)
        tree->setCurrentItem(root);
}

DevTreeItemKind CDevTree::GetItemKind(const QTreeWidgetItem* item)
{
    // A null item counts as DTI_NONE.
    return item ? static_cast<DevTreeItemKind>(item->data(0, kRoleKind).toInt()) : DTI_NONE;
}

DevInfoRecord* CDevTree::GetItemRecord(const QTreeWidgetItem* item)
{
    // A record pointer is never kept in the item. The record is looked up by DevId and DevName,
    // and null comes back once no record matches, for example after the record was removed.
    if (GetItemKind(item) != DTI_DEVICE)
        return nullptr;
    const QByteArray id = item->data(0, kRoleKey1).toByteArray();
    const QByteArray name = item->data(0, kRoleKey2).toByteArray();
    for (auto& rec : g_lstDevInfo)
        if (id == rec.DevId && name == rec.DevName)
            return &rec;
    return nullptr;
}

DevGroupInfoRecord* CDevTree::GetItemGroup(const QTreeWidgetItem* item)
{
    if (GetItemKind(item) != DTI_GROUP)
        return nullptr;
    const QByteArray name = item->data(0, kRoleKey1).toByteArray();
    for (auto& g : g_lstDevGroupInfo)
        if (name == g.GroupName)
            return &g;
    return nullptr;
}

RecSchemeInfo* CDevTree::GetItemScheme(const QTreeWidgetItem* item)
{
    if (GetItemKind(item) != DTI_SCHEME)
        return nullptr;
    const QByteArray name = item->data(0, kRoleKey1).toByteArray();
    for (auto* s : g_lstRecSchemeInfo)
        if (s && name == s->SchemeName)
            return s;
    return nullptr;
}

// The user, group and role items keep their names; the lists change only on the users page, which
// rebuilds the trees, but a name is looked up all the same so an item never points at a removed entry.
// User, group and role items keep their names and are looked up like the device items.
UserRecord* CDevTree::GetItemUser(const QTreeWidgetItem* item)
{
    // A null or non-user item gives null, as do the group and role look-ups below.
    if (GetItemKind(item) != DTI_USER)
        return nullptr;
    const QByteArray name = item->data(0, kRoleKey1).toByteArray();
    for (auto& u : g_lstUserInfo)
        if (name == u.UserName)
            return &u;
    return nullptr;
}

UserGroupRecord* CDevTree::GetItemUserGroup(const QTreeWidgetItem* item)
{
    if (GetItemKind(item) != DTI_USERGROUP)
        return nullptr;
    const QByteArray name = item->data(0, kRoleKey1).toByteArray();
    for (auto& g : g_lstUserGroupInfo)
        if (name == g.GroupName)
            return &g;
    return nullptr;
}

RoleRecord* CDevTree::GetItemRole(const QTreeWidgetItem* item)
{
    if (GetItemKind(item) != DTI_ROLE)
        return nullptr;
    const QByteArray name = item->data(0, kRoleKey1).toByteArray();
    for (auto& r : g_lstRoleInfo)
        if (name == r.RoleName)
            return &r;
    return nullptr;
}

int CDevTree::GetItemImage(const QTreeWidgetItem* item) { return item ? item->data(0, kRoleImage).toInt() : -1; }

int CDevTree::StateIcon(const DevInfoRecord& rec, bool unreachableIcon)
{
    // Online records with 0/1 flags map to one of four lamps: watching 1 and recording 0 gives
    // ICON_WATCHING. Any other flag value, and any record that is not online, falls through to the
    // offline lamp.
    if (rec.Online == 1 && (rec.bWatching == 0 || rec.bWatching == 1) && (rec.bRecording == 0 || rec.bRecording == 1)) {
        if (rec.bWatching == 1)
            return rec.bRecording == 1 ? ICON_WATCH_REC : ICON_WATCHING;
        return rec.bRecording == 1 ? ICON_RECORDING : ICON_ONLINE;
    }
    // Online -1 shows the unreachable lamp only when the caller asks for it.
    return unreachableIcon && rec.Online == -1 ? ICON_UNREACHABLE : ICON_OFFLINE;
}

int CDevTree::InitDevTree(QTreeWidget* tree, int bAll)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 324);
    // An empty device list skips the groups. The relay part is then added only when there are
    // upstream nodes; otherwise the root stays alone and unexpanded.
    if (g_lstDevInfo.empty() && g_lstDevGroupInfo.empty()) {
        WriteLog(6, "CDevTree::InitDevTree(): g_lstDevInfo.size() == 0 && g_lstDevGroupInfo.size() == 0, init dev tree refused.");
        // A client without devices of its own still shows what its upstream nodes relay.
        if (!g_lstUpstreamNode.empty()) {
            AddRelayPart(root, true);
            ExpandAndSelectRoot(tree);
        }
        return 0;
    }
    std::string lastNode;
    for (auto& group : g_lstDevGroupInfo) {
        QTreeWidgetItem* groupItem = NewItem(root, Utf8(group.GroupName), ICON_GROUP);
        groupItem->setData(0, kRoleKind, DTI_GROUP);
        groupItem->setData(0, kRoleKey1, QByteArray(group.GroupName));
        // node resets for each group, so an NVR or encoder that spans groups gets a node in each
        // of them.
        QTreeWidgetItem* node = nullptr;
        for (auto& rec : g_lstDevInfo) {
            if (std::strcmp(rec.GroupName, group.GroupName) != 0)
                continue;
            if (rec.DevType == 4 || rec.DevType == 0) {
                // Records of one NVR or encoder must be next to each other. A new node starts
                // whenever DevId changes, and its text is DevName, or DevId when DevName is empty.
                if (!node || lastNode != rec.DevId) {
                    lastNode = rec.DevId;
                    const char* text = rec.DevName[0] ? rec.DevName : rec.DevId;
                    node = DeviceItem(groupItem, text, rec.DevType == 4 && rec.Online == -1 ? ICON_NVR_UNREACHABLE : ICON_NODE, rec);
                }
                // An NVR's channel-0 record only makes the node; channels 1 and up become its
                // children.
                if (rec.DevType == 4 && rec.CurNVRChannel > 0)
                    DeviceItem(node, rec.DevName, StateIcon(rec), rec);
                else if (rec.DevType == 0 && ShowChannels()) {
                    QTreeWidgetItem* ch = DeviceItem(node, "", StateIcon(rec), rec);
                    ch->setText(0, Last7(rec.DevName));
                }
            } else if (rec.DevType == 1 || ShowDecoders(bAll, false)) {
                DeviceItem(groupItem, rec.DevName, StateIcon(rec, true), rec);
            }
        }
    }
    AddRelayPart(root, true);
    ExpandAndSelectRoot(tree);
    return 0;
}

int CDevTree::InitOnlineTree(QTreeWidget* tree, int bAll)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 324);
    QTreeWidgetItem* online = NewItem(root, LoadStringW(325), ICON_GROUP);
    QTreeWidgetItem* offline = NewItem(root, LoadStringW(326), ICON_GROUP);
    // Without devices of its own a client still shows what its upstream nodes relay.
    if (g_lstDevInfo.empty() && g_lstDevGroupInfo.empty() && g_lstUpstreamNode.empty())
        return 0;
    int nOnline = 0, nOffline = 0;
    std::string lastNode;
    QTreeWidgetItem* node = nullptr;
    for (auto& rec : g_lstDevInfo) {
        // Every record counts as online or offline, NVR node records included; the channel records
        // are taken back out below.
        int& count = rec.Online == 1 ? nOnline : nOffline;
        ++count;
        if (rec.DevType == 4) {
            // NVR records named with "Channel" are channels: they are not counted and hang under
            // the last NVR node made, or nowhere if none was made yet.
            if (std::strstr(rec.DevName, "Channel")) {
                --count;
                if (node)
                    DeviceItem(node, rec.DevName, rec.Online == 1 ? ICON_ONLINE : ICON_OFFLINE, rec);
            } else {
                // An online NVR gets the node icon, an unreachable one (-1) the grey node icon,
                // and any other state the node icon again.
                const int image = rec.Online == 1 ? ICON_NODE : rec.Online == -1 ? ICON_NVR_UNREACHABLE : ICON_NODE;
                node = DeviceItem(rec.Online == 1 ? online : offline, rec.DevId, image, rec);
                lastNode = rec.DevId;
            }
            if (node)
                node->setExpanded(true);
        } else if (rec.DevType == 0) {
            // Encoder nodes share node and lastNode with the NVR branch, so a new node starts
            // whenever the DevId differs from the previous NVR or encoder record.
            if (!node || lastNode != rec.DevId) {
                lastNode = rec.DevId;
                node = DeviceItem(rec.Online == 1 ? online : offline, rec.DevId, ICON_NODE, rec);
            }
            if (ShowChannels()) {
                QTreeWidgetItem* ch = DeviceItem(node, "", StateIcon(rec), rec);
                ch->setText(0, Last7(rec.DevName));
            }
        } else if (rec.DevType == 1 || ShowDecoders(bAll, true)) {
            if (rec.Online == 1)
                DeviceItem(online, rec.DevName, StateIcon(rec), rec);
            else
                DeviceItem(offline, rec.DevName, rec.Online == -1 ? ICON_UNREACHABLE : ICON_OFFLINE, rec);
        }
    }
    // The counts go after the group names: "Online" with 3 online records becomes "Online(3)".
    online->setText(0, QStringLiteral("%1(%2)").arg(online->text(0)).arg(nOnline));
    offline->setText(0, QStringLiteral("%1(%2)").arg(offline->text(0)).arg(nOffline));
    if (!g_lstUpstreamNode.empty()) {
        QTreeWidgetItem* zel = NewItem(root, QStringLiteral("ZEL"), ICON_GROUP);
        for (const UpstreamNode& node : g_lstUpstreamNode) {
            QTreeWidgetItem* n = NewItem(zel, Utf8(node.DevName), ICON_GROUP);
            QTreeWidgetItem* on = NewItem(n, LoadStringW(325), ICON_GROUP);
            QTreeWidgetItem* off = NewItem(n, LoadStringW(326), ICON_GROUP);
            if (node.pItems)
                AddRelayItemsByState(*node.pItems, on, off);
        }
    }
    ExpandAndSelectRoot(tree);
    return 0;
}

void CDevTree::AddRelayItemsByState(const std::list<UpstreamItem>& list, QTreeWidgetItem* online, QTreeWidgetItem* offline)
{
    int nOn = 0, nOff = 0;
    std::string lastNode;
    QTreeWidgetItem* node = nullptr;
    for (const UpstreamItem& item : list) {
        const QString name = Utf8(std::string(item.szDevName, strnlen(item.szDevName, sizeof item.szDevName)).c_str());
        const std::string addr(item.szIPAddr, strnlen(item.szIPAddr, sizeof item.szIPAddr));
        const int image = RelayStateIcon(item.nState);
        // NVR channel items are left out of the counts, and any non-zero state counts as on.
        if (!(item.nDevType == 4 && name.contains(QLatin1String("Channel"))))
            ++(item.nState != 0 ? nOn : nOff);
        if (item.nDevType == 0 || item.nDevType == 4) {
            if (!node || lastNode != addr) {
                lastNode = addr;
                // An encoder node sits under online only for state 1; an NVR node does for any
                // non-zero state.
                const bool up = item.nDevType == 0 ? item.nState == 1 : item.nState != 0;
                node = NewItem(up ? online : offline, Utf8(addr.c_str()), ICON_NODE);
                // An NVR's first item only makes its node. An encoder's first item also falls
                // through and adds itself as a channel.
                if (item.nDevType == 4)
                    continue;
            }
            if (ShowChannels() && image >= 0)
                RelayItem(node, item.nDevType == 0 ? name.right(7) : name, image, item);
        } else if (item.nDevType != 3) {
            const bool up = item.nState >= 1 && item.nState <= 4;
            RelayItem(up ? online : offline, name, up ? image : ICON_OFFLINE, item);
        }
    }
    // The texts are rebuilt from the string table, so the counts never pile up on an earlier
    // "(n)".
    online->setText(0, QStringLiteral("%1(%2)").arg(LoadStringW(325)).arg(nOn));
    offline->setText(0, QStringLiteral("%1(%2)").arg(LoadStringW(326)).arg(nOff));
}

int CDevTree::InitFlatDevTree(QTreeWidget* tree)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 324);
    if (g_lstDevInfo.empty() && g_lstDevGroupInfo.empty()) {
        if (!g_lstUpstreamNode.empty()) {
            AddRelayPart(root, false);
            ExpandAndSelectRoot(tree);
        }
        return 0;
    }
    std::string lastNode;
    QTreeWidgetItem* node = nullptr;
    for (auto& rec : g_lstDevInfo) {
        // Only online records are listed, except NVR records, which always get a node.
        if (rec.Online != 1 && rec.DevType != 4)
            continue;
        if (rec.DevType == 4) {
            if (!node || lastNode != rec.DevId) {
                lastNode = rec.DevId;
                node = DeviceItem(root, rec.DevId, ICON_NODE, rec);
            }
            // NVR channels 1 and up are listed unless they are plainly offline (0); unreachable
            // ones (-1) stay.
            if (rec.CurNVRChannel > 0 && rec.Online != 0)
                DeviceItem(node, rec.DevName, StateIcon(rec), rec);
        } else if (rec.DevType == 1) {
            DeviceItem(root, rec.DevName, StateIcon(rec), rec);
        } else if (rec.DevType == 0) {
            if (!node || lastNode != rec.DevId) {
                lastNode = rec.DevId;
                node = DeviceItem(root, rec.DevId, ICON_NODE, rec);
            }
            // Unlike the other trees, the flat tree lists encoder channels without checking
            // ShowChannels.
            QTreeWidgetItem* ch = DeviceItem(node, "", StateIcon(rec), rec);
            ch->setText(0, Last7(rec.DevName));
        }
    }
    // false hides offline relay items in this tree.
    AddRelayPart(root, false);
    ExpandAndSelectRoot(tree);
    return 0;
}

int CDevTree::InitRecStrategyTree(QTreeWidget* tree)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 327);
    if (g_lstRecSchemeInfo.empty())
        return 0;
    for (auto* scheme : g_lstRecSchemeInfo) {
        if (!scheme)
            continue;
        QTreeWidgetItem* item = NewItem(root, Utf8(scheme->SchemeName), ICON_GROUP);
        item->setData(0, kRoleKind, DTI_SCHEME);
        item->setData(0, kRoleKey1, QByteArray(scheme->SchemeName));
        for (const auto& entry : scheme->lstDev) {
            for (auto& rec : g_lstDevInfo) {
                // A scheme entry names its device by DevName and DevId. The first match that is
                // not an NVR channel-0 record is listed, and entries with no match are skipped.
                if (std::strcmp(rec.DevName, entry.DevName) != 0 || std::strcmp(rec.DevId, entry.DevId) != 0)
                    continue;
                if (rec.DevType == 4 && rec.CurNVRChannel == 0)
                    continue;
                // NVR channels read "DevId-DevName" so that channels of different NVRs stay apart.
                const std::string text = rec.DevType == 4 ? std::string(rec.DevId) + "-" + rec.DevName : rec.DevName;
                DeviceItem(item, text.c_str(), StateIcon(rec), rec);
                break;
            }
        }
    }
    ExpandAndSelectRoot(tree);
    return 0;
}

int CDevTree::InitUserTree(QTreeWidget* tree)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 322);
    if (g_lstUserInfo.empty() && g_lstUserGroupInfo.empty())
        return 0;
    for (const UserGroupRecord& group : g_lstUserGroupInfo) {
        QTreeWidgetItem* groupItem = NewItem(root, Utf8(group.GroupName), ICON_GROUP);
        groupItem->setData(0, kRoleKind, DTI_USERGROUP);
        groupItem->setData(0, kRoleKey1, QByteArray(group.GroupName));
        // A user of a group that does not exist has no place in the tree.
        for (const UserRecord& user : g_lstUserInfo) {
            if (std::strcmp(user.GroupName, group.GroupName) != 0)
                continue;
            QTreeWidgetItem* userItem = NewItem(groupItem, Utf8(user.UserName), ICON_NODE);
            userItem->setData(0, kRoleKind, DTI_USER);
            userItem->setData(0, kRoleKey1, QByteArray(user.UserName));
        }
    }
    // The user tree is expanded but nothing is selected, and the view is scrolled to the root.
    ExpandAndSelectRoot(tree, false);
    tree->scrollToItem(root, QAbstractItemView::PositionAtTop);
    return 0;
}

int CDevTree::InitRoleTree(QTreeWidget* tree)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 323);
    if (g_lstRoleInfo.empty())
        return 0;
    for (const RoleRecord& role : g_lstRoleInfo) {
        QTreeWidgetItem* item = NewItem(root, Utf8(role.RoleName), ICON_NODE);
        item->setData(0, kRoleKind, DTI_ROLE);
        item->setData(0, kRoleKey1, QByteArray(role.RoleName));
    }
    ExpandAndSelectRoot(tree, false);
    tree->scrollToItem(root, QAbstractItemView::PositionAtTop);
    return 0;
}

int CDevTree::InitChannelList(QTreeWidget* tree)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 324);
    for (auto& rec : g_lstDevInfo) {
        // Types 2 and 5 and NVR channel-0 records are left out, so only channels that can be shown
        // on their own are listed.
        if (rec.DevType == 2 || rec.DevType == 5 || (rec.DevType == 4 && rec.CurNVRChannel == 0))
            continue;
        const std::string text = rec.DevType == 4 ? std::string(rec.DevId) + "-" + rec.DevName : rec.DevName;
        DeviceItem(root, text.c_str(), StateIcon(rec), rec);
    }
    ExpandAndSelectRoot(tree);
    return 0;
}

int CDevTree::InitMapTree(QTreeWidget* tree)
{
    if (!tree)
        return 0;
    QTreeWidgetItem* root = BeginTree(tree, 329);
    // The e-map page's maps, in list order, each under the item of its parent map (the root when
    // it has none or its parent is not in the tree).
    const DeviceListRoutes& routes = DeviceListRouteTable();
    if (routes.GetMapList) {
        for (const auto& [name, parent] : routes.GetMapList()) {
            // FindItemByText gives the root when nothing matches. A map listed before its parent
            // therefore ends up under the root.
            QTreeWidgetItem* under = parent.empty() ? root : FindItemByText(tree, parent.c_str());
            NewItem(under ? under : root, Utf8(name.c_str()), ICON_NODE);
        }
    }
    ExpandAndSelectRoot(tree, false);
    return 0;
}

int CDevTree::SetMapAlarmIcon(QTreeWidget* tree, const char* szDevName, int bAlarm)
{
    const DeviceListRoutes& routes = DeviceListRouteTable();
    if (!tree || !szDevName || !routes.GetMapPoints)
        return 0;
    for (const auto& [device, map] : routes.GetMapPoints()) {
        // Every map that holds this device gets the alarm icon, or the node icon when the alarm
        // ends.
        if (device != szDevName)
            continue;
        if (QTreeWidgetItem* item = FindItemByText(tree, map.c_str()))
            SetItemImage(item, bAlarm ? ICON_ALARM : ICON_NODE);
    }
    return 0;
}

int CDevTree::UpdateItemImages(QTreeWidget* tree)
{
    if (!tree || !RootOf(tree))
        return 0;
    // The map is built once, so each tree item costs one hash look-up rather than a walk of the
    // list.
    std::unordered_map<std::string, DevInfoRecord*> byKey;
    byKey.reserve(g_lstDevInfo.size());
    for (auto& rec : g_lstDevInfo)
        byKey.emplace(DeviceKey(rec.DevId, rec.DevName), &rec);
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it) {
        QTreeWidgetItem* item = *it;
        // Only leaf device items change. NVR and encoder nodes that have children keep their
        // icons.
        if (item->childCount() != 0 || GetItemKind(item) != DTI_DEVICE)
            continue;
        auto found = byKey.find(DeviceKey(item->data(0, kRoleKey1).toByteArray().constData(),
                                          item->data(0, kRoleKey2).toByteArray().constData()));
        if (found == byKey.end())
            continue;
        const DevInfoRecord& rec = *found->second;
        // On configuration page 3, encoder channel items keep their icons except on sub-page 2.
        if (rec.DevType == 0 && g_nCurPage == 3 && g_nCfgPage != 2)
            continue;
        int image;
        if (rec.Online == 1 && rec.bWatching == 1 && rec.bRecording == 1)
            image = ICON_WATCH_REC;
        else if (rec.DevType == 4 && rec.CurNVRChannel == 0)
            image = rec.Online == -1 ? ICON_NVR_UNREACHABLE : ICON_NODE;
        else
            image = StateIcon(rec, true);
        SetItemImage(item, image);
    }
    return 0;
}

// ---- relay items ----

int CDevTree::RelayStateIcon(int nState)
{
    // States 0 to 4 map to the lamps; any other state gives -1, which callers read as unknown and
    // then leave the icon or hide the item.
    switch (nState) {
    case 0: return ICON_OFFLINE;
    case 1: return ICON_ONLINE;
    case 2: return ICON_WATCHING;
    case 3: return ICON_RECORDING;
    case 4: return ICON_WATCH_REC;
    default: return -1;
    }
}

bool CDevTree::GetItemRelay(const QTreeWidgetItem* item, XrDeviceItem* pOut)
{
    if (GetItemKind(item) != DTI_RELAY)
        return false;
    const QByteArray bytes = item->data(0, kRoleKey1).toByteArray();
    // Items whose key holds something else than a whole XrDeviceItem are rejected. With a null
    // pOut this only tests whether the item is a relay item.
    if (bytes.size() != static_cast<int>(sizeof(XrDeviceItem)))
        return false;
    if (pOut)
        std::memcpy(pOut, bytes.constData(), sizeof(XrDeviceItem));
    return true;
}

UpstreamItem* CDevTree::FindUpstreamItemOf(const XrDeviceItem& item)
{
    for (UpstreamNode& node : g_lstUpstreamNode) {
        if (!node.pItems)
            continue;
        // Each field is compared within its own size, so fields without a terminator still
        // compare. The live item is returned so that its current state can be used.
        for (UpstreamItem& it : *node.pItems)
            if (strncmp(it.szOwnerMac, item.szOwnerMac, sizeof it.szOwnerMac) == 0 &&
                strncmp(it.szIPAddr, item.szIPAddr, sizeof it.szIPAddr) == 0 &&
                strncmp(it.szDevName, item.szDevName, sizeof it.szDevName) == 0)
                return &it;
    }
    return nullptr;
}

QTreeWidgetItem* CDevTree::RelayItem(QTreeWidgetItem* parent, const QString& text, int image, const XrDeviceItem& item)
{
    QTreeWidgetItem* t = NewItem(parent, text, image);
    t->setData(0, kRoleKind, DTI_RELAY);
    // The item's raw bytes are kept, exactly sizeof(XrDeviceItem) of them, which GetItemRelay
    // checks when it reads them back.
    t->setData(0, kRoleKey1, QByteArray(reinterpret_cast<const char*>(&item), sizeof item));
    return t;
}

void CDevTree::AddRelayPart(QTreeWidgetItem* root, bool bOffline)
{
    if (g_lstUpstreamNode.empty())
        return;
    // The "ZEL" text is also what UpdateRelayItemImages looks for to find this part.
    QTreeWidgetItem* zel = NewItem(root, QStringLiteral("ZEL"), ICON_GROUP);
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        QTreeWidgetItem* n = NewItem(zel, Utf8(node.DevName), ICON_GROUP);
        if (node.pItems)
            AddRelayItems(*node.pItems, n, 0, bOffline);
    }
}

void CDevTree::AddRelayItems(const std::list<UpstreamItem>& list, QTreeWidgetItem* parent, int nParent, bool bOffline,
                             int nDepth)
{
    // A list whose sub-servers point at each other must not recurse for ever.
    if (!parent || nDepth > 8)
        return;
    std::string lastNode;
    QTreeWidgetItem* node = nullptr;
    for (const UpstreamItem& item : list) {
        // Only items whose parent index equals nParent belong at this level; the top level uses
        // index 0.
        if (item.nParentIndex != nParent)
            continue;
        const QString name = Utf8(std::string(item.szDevName, strnlen(item.szDevName, sizeof item.szDevName)).c_str());
        const std::string addr(item.szIPAddr, strnlen(item.szIPAddr, sizeof item.szIPAddr));
        const int image = RelayStateIcon(item.nState);
        // An item is shown when its state is known and either offline items are wanted or the
        // state is non-zero.
        const bool shown = image >= 0 && (bOffline || item.nState != 0);
        switch (item.nDevType) {
        case 3: {
            QTreeWidgetItem* sub = RelayItem(parent, name, ICON_GROUP, item);
            // A sub-server whose own index equals its parent's would list the same level again, so
            // it gets no recursion.
            if (item.nOwnIndex != nParent)
                AddRelayItems(list, sub, item.nOwnIndex, bOffline, nDepth + 1);
            break;
        }
        case 0:
        case 4:
            if (!node || lastNode != addr) {
                lastNode = addr;
                // An encoder node is named by its address, an NVR node by its first item's name.
                // node and lastNode are shared by both types at this level.
                node = NewItem(parent, item.nDevType == 0 ? Utf8(addr.c_str()) : name, ICON_NODE);
                // An NVR's first item names its node.
                if (item.nDevType == 4)
                    break;
            }
            if (ShowChannels() && shown)
                RelayItem(node, item.nDevType == 0 ? name.right(7) : name, image, item);
            break;
        default:
            if (shown)
                RelayItem(parent, name, image, item);
            break;
        }
    }
}

int CDevTree::UpdateRelayItemImages(QTreeWidget* tree)
{
    QTreeWidgetItem* root = tree ? RootOf(tree) : nullptr;
    QTreeWidgetItem* zel = nullptr;
    // Only a "ZEL" item directly under the root counts. Without it, the tree holds no relay items
    // to refresh.
    for (int i = 0; root && i < root->childCount() && !zel; ++i)
        if (root->child(i)->text(0) == QLatin1String("ZEL"))
            zel = root->child(i);
    if (!zel)
        return 0;
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it) {
        XrDeviceItem copy;
        if ((*it)->childCount() != 0 || !GetItemRelay(*it, &copy))
            continue;
        const UpstreamItem* live = FindUpstreamItemOf(copy);
        // The live upstream entry gives the state when it still exists; otherwise the state stored
        // in the item is used. An unknown state leaves the icon as it is.
        const int image = RelayStateIcon(live ? live->nState : copy.nState);
        if (image >= 0)
            SetItemImage(*it, image);
    }
    return 0;
}

int CDevTree::SetRelayAlarmIcon(QTreeWidget* tree, const char* szName, const char* szOwnerMac, int bAlarm)
{
    if (!tree || !szName || !szOwnerMac)
        return 0;
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it) {
        XrDeviceItem copy;
        // Only the first leaf relay item with this name and owner MAC changes.
        if ((*it)->childCount() != 0 || !GetItemRelay(*it, &copy))
            continue;
        if (strncmp(copy.szDevName, szName, sizeof copy.szDevName) != 0 ||
            strncmp(copy.szOwnerMac, szOwnerMac, sizeof copy.szOwnerMac) != 0)
            continue;
        const UpstreamItem* live = FindUpstreamItemOf(copy);
        const int image = RelayStateIcon(live ? live->nState : copy.nState);
        if (image >= 0)
            SetItemImage(*it, bAlarm ? ICON_ALARM : image);
        break;
    }
    return 0;
}

int CDevTree::RebuildNvrNode(QTreeWidget* tree, const char* szDevId)
{
    QTreeWidgetItem* root = tree ? RootOf(tree) : nullptr;
    if (!root || !szDevId)
        return 0;
    for (int g = 0; g < root->childCount(); ++g) {
        QTreeWidgetItem* group = root->child(g);
        // Only the items directly under the root's children, the group level, are searched.
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* item = group->child(i);
            DevInfoRecord* old = GetItemRecord(item);
            if (!old || std::strcmp(old->DevId, szDevId) != 0)
                continue;
            const std::string oldName = old->DevName;
            delete item;
            QTreeWidgetItem* node = nullptr;
            std::vector<DevInfoRecord*> children;
            for (auto& rec : g_lstDevInfo) {
                if (std::strcmp(rec.DevId, szDevId) != 0)
                    continue;
                // The first record still named like the deleted item becomes the node again, now
                // at the end of the group. All other records with this DevId become its children.
                // If none carries the old name, nothing is put back.
                if (!node && oldName == rec.DevName)
                    node = DeviceItem(group, rec.DevId, ICON_NODE, rec);
                else
                    children.push_back(&rec);
            }
            if (node) {
                for (auto* rec : children)
                    DeviceItem(node, rec->DevName, rec->Online != 0 ? ICON_ONLINE : ICON_OFFLINE, *rec);
                node->setExpanded(true);
            }
            // Returning right after the delete means the loop indices, now shifted, are never used
            // again.
            return 0;
        }
    }
    return 0;
}

int CDevTree::SetItemAlarmIcon(QTreeWidget* tree, const char* szDevName, int bAlarm)
{
    QTreeWidgetItem* root = tree ? RootOf(tree) : nullptr;
    // An empty tree gives -1; otherwise the result is 0, whether or not anything matched.
    if (!root || root->childCount() == 0)
        return -1;
    QTreeWidgetItemIterator it(tree);
    for (; *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->childCount() != 0)
            continue;
        DevInfoRecord* rec = GetItemRecord(item);
        if (!rec || !szDevName || std::strcmp(rec->DevName, szDevName) != 0)
            continue;
        // Every leaf with this device name changes, but only for type 1 devices or while channels
        // are shown.
        if (rec->DevType == 1 || g_bShowChannels == 1)
            SetItemImage(item, bAlarm ? ICON_ALARM : StateIcon(*rec));
    }
    return 0;
}

QTreeWidgetItem* CDevTree::FindItemByText(QTreeWidget* tree, const char* szText)
{
    QTreeWidgetItem* root = tree ? RootOf(tree) : nullptr;
    // An empty text, an empty root or no match at all gives the root, so a caller cannot tell a
    // miss from the root itself.
    if (!root || !szText || !*szText || root->childCount() == 0)
        return root;
    const QString text = Utf8(szText);
    // The iterator starts at the root's first child and runs to the end of the tree in order, so
    // every item but the root is checked, without regard to case.
    QTreeWidgetItemIterator it(root->child(0));
    for (; *it; ++it)
        if ((*it)->text(0).compare(text, Qt::CaseInsensitive) == 0)
            return *it;
    return root;
}

int CDevTree::AddChildItem(QTreeWidget* tree, const char* szText, const char* szParentText)
{
    QTreeWidgetItem* root = tree ? RootOf(tree) : nullptr;
    if (!root)
        return 0;
    QTreeWidgetItem* parent = nullptr;
    // An empty parent text means the root. A parent text that matches no item, the root included,
    // adds nothing.
    if (szParentText && *szParentText) {
        const QString text = Utf8(szParentText);
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->text(0).compare(text, Qt::CaseInsensitive) == 0) {
                parent = *it;
                break;
            }
    } else {
        parent = root;
    }
    root->setExpanded(true);
    if (!parent)
        return 0;
    // The new item is made visible and current so that the user sees where it went.
    QTreeWidgetItem* item = NewItem(parent, Utf8(szText), ICON_NODE);
    parent->setExpanded(true);
    tree->scrollToItem(item, QAbstractItemView::PositionAtTop);
    tree->setCurrentItem(item);
    return 0;
}

int CDevTree::FindNextItem(QTreeWidget* tree, const char* szText)
{
    QTreeWidgetItem* root = tree ? RootOf(tree) : nullptr;
    if (!root || !szText)
        return -1;
    // Only the root and its direct children are opened, so deeper collapsed items stay out of the
    // search.
    root->setExpanded(true);
    for (int i = 0; i < root->childCount(); ++i)
        root->child(i)->setExpanded(true);
    // total bounds the loop, so a search with no match stops after one lap instead of cycling for
    // ever.
    int total = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        ++total;
    // The search starts at the item below the current one and wraps to the root after the last
    // visible item. With nothing selected, or the last item current, it starts at the root.
    QTreeWidgetItem* start = tree->currentItem() ? NextVisible(tree, tree->currentItem()) : nullptr;
    if (!start)
        start = root;
    QTreeWidgetItem* item = start;
    for (int n = 0; n < total && item; ++n) {
        char text[1024];
        CopyText(text, item->text(0).toUtf8().constData());
        // An item matches by the pinyin pattern with '*' as the wildcard, or by plain substring.
        if (MatchNameWithPinyin(text, szText, '*') || std::strstr(text, szText)) {
            tree->scrollToItem(item);
            tree->setCurrentItem(item);
            return 0;
        }
        item = NextVisible(tree, item);
        if (!item)
            item = root;
    }
    return -1;
}
