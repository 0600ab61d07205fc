/*
 * Runs the PTZ protocol settings tab. The check box and the one-entry list choose whether the
 * protocol library is used. Save loads the library and stores the choice as SelIndex in the
 * protocol file. Unchecking or Cancel frees the library. LoadProtocolLibrary frees the module the
 * main window holds, loads a new one, hands it the file's protocol name, and passes module and
 * export to the SetPtzLibrary hook. On open the stored choice is restored, and a timer loads the
 * library about a second later.
 */
#include "ptz/SettingPtzProtocol.h"

#include "app/Log.h"
#include "app/XmlFieldTable.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/StringTable.h"
#include "platform/XmlFile.h"
#include "ptz/PTZDlg.h"
#include "ptz/PtzCommands.h"
#include "ptz/PtzHooks.h"
#include "ptz/PtzProtocolLibrary.h"

#include <QKeyEvent>
#include <cerrno>

namespace {

// Written in any read state but Loaded and Unreadable: an empty root, so no choice is stored and
// no Protocol attribute is set.
const char kDefaultDocument[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<PtzProtocol>\n</PtzProtocol>";
constexpr size_t kDefaultSize = 2048;

// The protocol the file names: the root's attribute Protocol, "" when absent (Pelco-D).
std::string ProtocolName(const TiXmlDocument& doc)
{
    const TiXmlElement* root = doc.RootElement();
    const char* name = root ? root->Attribute("Protocol") : nullptr;
    return name ? name : "";
}

} // namespace

CSettingPtzProtocol::CSettingPtzProtocol(QWidget* pParent) : CDialog(pParent)
{
    // Qt::Widget lets the dialog sit inside the settings tab as a plain child, not as a separate
    // window.
    setWindowFlags(Qt::Widget);
    resize(453, 137);
    for (QWidget* w : std::initializer_list<QWidget*>{&m_chkProtocol, &m_cbProtocol, &m_btnSave, &m_btnCancel})
        w->setParent(this);
    SetDlgCtrlID(&m_chkProtocol, IDC_CHECK);
    SetDlgCtrlID(&m_cbProtocol, IDC_LIST);
    SetDlgCtrlID(&m_btnSave, IDC_BTN_SAVE);
    SetDlgCtrlID(&m_btnCancel, IDC_BTN_CANCEL);
    m_chkProtocol.setGeometry(20, 14, 300, 24);
    m_cbProtocol.setGeometry(20, 46, 300, 24);
    m_btnSave.setGeometry(240, 92, 90, 26);
    m_btnCancel.setGeometry(340, 92, 90, 26);
    // Not auto-default, so Enter pressed in the tab does not press Save or Cancel.
    m_btnSave.setAutoDefault(false);
    m_btnCancel.setAutoDefault(false);
    connect(&m_chkProtocol, &QCheckBox::clicked, this, [this]() { OnBnClickedCheck(); });
    connect(&m_btnSave, &QPushButton::clicked, this, [this]() { OnBnClickedBtnSave(); });
    connect(&m_btnCancel, &QPushButton::clicked, this, [this]() { OnBnClickedBtnCancel(); });
}

std::string CSettingPtzProtocol::ProtocolFilePath() { return GetAppFolder() + "Config/PtzProtocol.xml"; }

BOOL CSettingPtzProtocol::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Captions and the protocol list, which stays off unless the stored file switches it on.
    m_cbProtocol.setEnabled(false);
    m_cbProtocol.addItem(LoadStringW(1020));
    // -1 shows the list empty. Only index 0, the single entry, means the library is used.
    m_cbProtocol.setCurrentIndex(-1);
    m_chkProtocol.setText(LoadStringW(1017));
    m_btnSave.setText(LoadStringW(1018));
    m_btnCancel.setText(LoadStringW(1019));
    setWindowTitle(LoadStringW(1016));
    TiXmlDocument doc;
    const XmlFileState state = ReadXmlFile(ProtocolFilePath(), doc);
    if (state == XmlFileState::Loaded) {
        const TiXmlElement* root = doc.RootElement();
        const TiXmlElement* child = root ? root->FirstChildElement() : nullptr;
        int sel = 0;
        // SelIndex on the root's first child is the stored choice. An out-of-range value, such as
        // the -1 that a Save with nothing selected writes, leaves the box checked with nothing
        // selected, and the timer then loads nothing.
        if (child && child->QueryIntAttribute("SelIndex", &sel) == TIXML_SUCCESS) {
            m_cbProtocol.setCurrentIndex(sel >= 0 && sel < m_cbProtocol.count() ? sel : -1);
            m_chkProtocol.setChecked(true);
            m_cbProtocol.setEnabled(true);
            SetTimer(TIMER_LOAD_PTZ_PROTOCOL, 1000);
        }
    } else if (state != XmlFileState::Unreadable) {
        std::string kept;
        // `kept` names the copy a damaged file was moved to, empty when there was none.
        if (!WriteDefaultXmlFile(ProtocolFilePath(), kDefaultDocument, kDefaultSize, kPlainFileMode, &kept))
            WriteLog(3, "CSettingPtzProtocol: %s not written, errno=%d", ProtocolFilePath().c_str(), errno);
        else if (!kept.empty())
            WriteLog(3, "CSettingPtzProtocol: a damaged %s was kept as %s", ProtocolFilePath().c_str(), kept.c_str());
    }
    return 1;
}

void CSettingPtzProtocol::OnTimer(UINT_PTR id)
{
    if (id != TIMER_LOAD_PTZ_PROTOCOL)
        return;
    // The timer is killed first, so the load runs only once.
    KillTimer(TIMER_LOAD_PTZ_PROTOCOL);
    if (m_cbProtocol.currentIndex() == 0)
        LoadProtocolLibrary();
}

void CSettingPtzProtocol::FreeProtocolLibrary()
{
    const PtzHooks& h = GetPtzHooks();
    if (void* old = PtzDllInst()) {
        // The main window drops the module and its export before dlclose, so nothing calls into
        // the closed library.
        if (h.SetPtzLibrary)
            h.SetPtzLibrary(nullptr, nullptr);
        FreePtzProtocolLibrary(old);
    }
}

void CSettingPtzProtocol::LoadProtocolLibrary()
{
    const PtzHooks& h = GetPtzHooks();
    FreeProtocolLibrary();
    PtzGetProtocolDataFn fn = nullptr;
    void* module = LoadPtzProtocolLibrary(&fn);
    if (module) {
        TiXmlDocument doc;
        // The Protocol attribute is read fresh from the file on each load; a file that fails to
        // load gives "".
        const std::string name = LoadXmlFile(ProtocolFilePath(), doc) ? ProtocolName(doc) : std::string();
        SetPtzLibraryProtocol(module, name.c_str());
    }
    // Without the hook nothing would hold the module, so it is freed at once.
    if (PtzHookWired(bool(h.SetPtzLibrary), "CSettingPtzProtocol", "SetPtzLibrary"))
        h.SetPtzLibrary(module, fn);
    else
        FreePtzProtocolLibrary(module);
    // The assist entries go into the panel's advanced list once: a list that holds them keeps them.
    CPTZDlg* panel = h.GetPtzPanel ? h.GetPtzPanel() : nullptr;
    if (panel && panel->m_cbAdvance.count() <= kPtzAdvanceStandard) {
        const QString assist = LoadStringW(1021), open = LoadStringW(1022), close = LoadStringW(1023);
        // Nine pairs, open then close, go right after the standard entries: k = 1 lands at
        // kPtzAdvanceStandard and +1, and k = 9 at +16 and +17.
        for (int k = 1; k <= 9; ++k) {
            panel->m_cbAdvance.insertItem(kPtzAdvanceStandard + 2 * (k - 1), assist + QString::number(k) + open);
            panel->m_cbAdvance.insertItem(kPtzAdvanceStandard + 2 * (k - 1) + 1, assist + QString::number(k) + close);
        }
    }
}

void CSettingPtzProtocol::OnBnClickedCheck()
{
    // Checking only enables the list; the library is loaded by Save.
    if (m_chkProtocol.isChecked()) {
        m_cbProtocol.setEnabled(true);
        return;
    }
    FreeProtocolLibrary();
    m_cbProtocol.setCurrentIndex(-1);
    m_cbProtocol.setEnabled(false);
    const PtzHooks& h = GetPtzHooks();
    if (CPTZDlg* panel = h.GetPtzPanel ? h.GetPtzPanel() : nullptr) {
        panel->m_cbAdvance.clear();
        panel->FillAdvanceCombo();
    }
}

void CSettingPtzProtocol::OnBnClickedBtnSave()
{
    const int sel = m_cbProtocol.currentIndex();
    if (sel == 0)
        LoadProtocolLibrary();
    TiXmlDocument doc;
    bool saved = false;
    if (LoadXmlFile(ProtocolFilePath(), doc) && doc.RootElement()) {
        TiXmlElement* root = doc.RootElement();
        // TinyXML's Clear removes only the root's children, so the root's Protocol attribute
        // survives and the choice is stored as the single child.
        root->Clear();
        auto* child = new TiXmlElement("PtzProtocol");
        child->SetAttribute("SelIndex", sel);
        root->LinkEndChild(child);
        saved = SaveXmlFile(doc, ProtocolFilePath(), kPlainFileMode);
    }
    // A file that cannot be loaded, or has no root, is reported the same way as a failed write.
    if (!saved) {
        WriteLog(3, "CSettingPtzProtocol::OnBnClickedBtnSave: %s not written, errno=%d", ProtocolFilePath().c_str(), errno);
        ShowConfigSaveFailure(this, "PtzProtocol.xml");
        return;
    }
    PtzNotice(LoadStringW(261));
}

void CSettingPtzProtocol::OnBnClickedBtnCancel()
{
    m_chkProtocol.setChecked(false);
    m_cbProtocol.setCurrentIndex(-1);
    m_cbProtocol.setEnabled(false);
    FreeProtocolLibrary();
    TiXmlDocument doc;
    if (LoadXmlFile(ProtocolFilePath(), doc) && doc.RootElement()) {
        // With the children gone no SelIndex remains, so the next open leaves the box unchecked.
        doc.RootElement()->Clear();
        if (!SaveXmlFile(doc, ProtocolFilePath(), kPlainFileMode))
            WriteLog(3, "CSettingPtzProtocol::OnBnClickedBtnCancel: %s not written, errno=%d", ProtocolFilePath().c_str(), errno);
    }
}

void CSettingPtzProtocol::keyPressEvent(QKeyEvent* e)
{
    if (!SwallowCloseKey(e))
        CDialog::keyPressEvent(e);
}
