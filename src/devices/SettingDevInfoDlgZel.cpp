// Relay nodes ("Video Switch Server/ZEL") on the device page: showing a node, adding one with the
// add button and writing the node list to "Config/ZelInfo.xml", which the relay login reads at
// start.
#include "devices/SettingDevInfoDlg.h"

#include "components/xr/XR.h"
#include "app/Log.h"
#include "app/Md5.h"
#include "devices/DeviceHooks.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/AppFolder.h"
#include "platform/Text.h"
#include "platform/XmlFile.h"

#include <QComboBox>
#include <QLineEdit>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <sys/socket.h>
#include <vector>

namespace {

// The file that the relay login creates when it is missing: an empty node list.
const char kDefaultZelInfo[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<ZelList />";
// It keeps the digests the nodes are logged in with: readable by its owner only.
constexpr int kZelInfoMode = 0600;

std::string ZelInfoPath() { return GetAppFolder() + "Config/ZelInfo.xml"; }

// The dotted form of an IPv4 address text, or of the first IPv4 address of a host name; "" when
// the name does not resolve.
std::string LoginAddress(const std::string& addr)
{
    in_addr a{};
    if (inet_pton(AF_INET, addr.c_str(), &a) == 1)
        return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(addr.c_str(), nullptr, &hints, &res) != 0 || !res)
        return std::string();
    const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr);
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    freeaddrinfo(res);
    return text;
}

} // namespace

// One node of "ZelInfo.xml".
static TiXmlElement* NodeElement(const UpstreamNode& node)
{
    auto* e = new TiXmlElement("Qv2Node");
    e->SetAttribute("DevName", node.DevName);
    e->SetAttribute("IPAddr", node.IPAddr);
    e->SetAttribute("LoginName", node.LoginName);
    e->SetAttribute("Password", node.Password);
    e->SetAttribute("nPort", node.nPort);
    return e;
}

void CSettingDevInfoDlg::DisplayZelServer(const char* szName)
{
    m_pCmbType->setCurrentIndex(TYPE_ZEL);
    for (int id : {IDC_COMBO_VISITMOD, IDC_EDIT_PTZPORT, IDC_EDIT_PTZADDR, IDC_COMBO_STREAM, IDC_COMBO_GROUP})
        Enable(id, false);
    if (!szName)
        return;
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if (std::strcmp(node.DevName, szName) != 0)
            continue;
        m_pEditName->setText(QString::fromUtf8(node.DevName));
        m_pEditAddress->setText(QString::fromUtf8(node.IPAddr));
        m_pEditVideoPort->setText(QString::number(node.nPort));
        m_pEditLogin->setText(QString::fromUtf8(node.LoginName));
        m_pEditPassword->setText(QString::fromUtf8(node.Password));
        for (int id : {IDC_EDIT_ADDRESS, IDC_EDIT_VIDEOPORT, IDC_EDIT_LOGINNAME, IDC_EDIT_PASSWORD, IDC_COMBO_DEVTYPE})
            Enable(id, false);
        return;
    }
}

void CSettingDevInfoDlg::AddZelServer(const Form& f)
{
    char digest[33];
    PasswordDigest(f.password.c_str(), digest);
    const int port = f.videoPort.empty() ? 0 : std::atoi(f.videoPort.c_str());
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        if ((f.address == node.IPAddr && node.nPort == port) || f.name == node.DevName) {
            ShowMsg(608);
            return;
        }
    }
    UpstreamNode probe;
    if (f.name.size() >= sizeof probe.DevName || f.address.size() >= sizeof probe.IPAddr ||
        f.login.size() >= sizeof probe.LoginName) {
        ShowMsg(1066);
        return;
    }
    // The name lookup and the login wait for the network (up to the library's time-out when the
    // node does not answer), so they run on the page's worker; the node is kept when the answer
    // comes back to the page.
    auto handle = std::make_shared<long>(0);
    const std::string login = f.login, address = f.address, name = f.name, pw = digest;
    RunOnWorker(
        [handle, address, port, login, pw]() {
            const std::string loginAddr = LoginAddress(address);
            if (loginAddr.empty())
                return 1;
            *handle = XR_Login(loginAddr.c_str(), port, login.c_str(), pw.c_str());
            if (*handle != 0 && XR_InviteDeviceList(*handle) != 1) {
                // Not kept, so its login is given back.
                WriteLog(3, "CSettingDevInfoDlg::AddZelServer(): device list request to %s:%d failed, node dropped",
                         loginAddr.c_str(), port);
                XR_LoginOut(*handle);
                return -1;
            }
            return *handle != 0 ? 0 : 1;
        },
        [this, handle, port, login, address, name, pw](int result) {
            if (result == 1) {
                ShowMsg(1066);
                return;
            }
            if (result != 0)
                return;
            // Another road may have logged in to the same node meanwhile.
            for (const UpstreamNode& node : g_lstUpstreamNode) {
                if ((address == node.IPAddr && node.nPort == port) || name == node.DevName) {
                    XR_LoginOut(*handle);
                    ShowMsg(608);
                    return;
                }
            }
            UpstreamNode node;
            node.hNode = *handle;
            node.nPort = port;
            CopyText(node.IPAddr, address);
            CopyText(node.DevName, name);
            CopyText(node.LoginName, login);
            CopyText(node.Password, pw);
            {
                std::lock_guard<std::recursive_mutex> lock(g_csUpstreamNode);
                g_lstUpstreamNode.push_back(node);
            }
            if (SaveZelInfo() != 0)
                ReportSaveFailure("ZelInfo.xml");
        });
}

int CSettingDevInfoDlg::SaveZelInfo()
{
    const std::string path = ZelInfoPath();
    TiXmlDocument doc;
    int err = 0;
    switch (ReadXmlFile(path, doc, &err)) {
    case XmlFileState::Loaded: break;
    case XmlFileState::Missing:
    case XmlFileState::Damaged: {
        // A node list that cannot be read gives way to a new one (a damaged file is kept beside
        // it): the nodes in memory are not lost at the next start.
        std::string kept;
        if (!WriteDefaultXmlFile(path, kDefaultZelInfo, 0, kZelInfoMode, &kept) || !LoadXmlFile(path, doc)) {
            WriteLog(3, "CSettingDevInfoDlg::SaveZelInfo(): cannot write %s (errno %d)", path.c_str(), errno);
            return -1;
        }
        if (!kept.empty())
            WriteLog(3, "CSettingDevInfoDlg::SaveZelInfo(): %s could not be read, kept as %s", path.c_str(), kept.c_str());
        break;
    }
    case XmlFileState::Unreadable:
        WriteLog(3, "CSettingDevInfoDlg::SaveZelInfo(): cannot read %s (errno %d), nothing written", path.c_str(), err);
        return -1;
    }
    TiXmlElement* root = doc.RootElement();
    if (!root) {
        root = new TiXmlElement("ZelList");
        doc.LinkEndChild(root);
    }
    root->Clear();
    for (const UpstreamNode& node : g_lstUpstreamNode) {
        root->LinkEndChild(NodeElement(node));
    }
    // Nodes that refused or were lost wait for a login retry: they stay in the file.
    const DeviceHooks& h = GetDeviceHooks();
    for (const UpstreamNode& node : h.GetPendingUpstreamNodes ? h.GetPendingUpstreamNodes() : std::vector<UpstreamNode>()) {
        bool kept = false;
        for (const UpstreamNode& k : g_lstUpstreamNode)
            kept = kept || (k.nPort == node.nPort && std::strcmp(k.IPAddr, node.IPAddr) == 0);
        if (kept)
            continue;
        root->LinkEndChild(NodeElement(node));
    }
    if (!SaveXmlFile(doc, path, kZelInfoMode)) {
        WriteLog(3, "CSettingDevInfoDlg::SaveZelInfo(): cannot write %s (errno %d)", path.c_str(), errno);
        return -1;
    }
    return 0;
}
