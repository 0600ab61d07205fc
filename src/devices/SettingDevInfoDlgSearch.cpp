// The device page's camera search: the device search control and the ONVIF discovery polled
// together every 3 s into one result list (a device both find is listed once, with the device
// search's data), the one-shot ONVIF search on a worker, and the batch add of the checked rows.
#include "devices/SettingDevInfoDlg.h"

#include "components/xr/XR.h"
#include "app/AppHelpers.h"
#include "app/DevInfoFile.h"
#include "app/DeviceSettings.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/NetHelpers.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "devices/FoundDeviceAdd.h"
#include "devices/OnvifProbe.h"
#include "liveview/RtspEvents.h"
#include "platform/TsanAnnotate.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"
#include "ui/TransparentStatic.h"

#include <QLineEdit>
#include <QMetaObject>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// The model text for ONVIF finds: it is written into their model column and into the record's
// model field.
constexpr const char* kOnvifModel = "ONVIF_DEV";
// The caller name handed to AddFoundSearchDevice for each device-search row of a batch add.
constexpr const char* kAddCaller = "CSettingDevInfoDlg::OnBnClickedBtnIpcAdd()";

// A text field of a search record as a string (it may fill its field without a NUL).
template <size_t N>
std::string Field(const char (&s)[N]) { return std::string(s, strnlen(s, N)); }

} // namespace

// ---- the camera search ----

void CSettingDevInfoDlg::OnBnClickedBtnIpcSearch()
{
    if (!m_pSearchCtrl) {
        WriteLog(3, "CSettingDevInfoDlg::OnBnClickedBtnIpcSearch(): m_pSearchCtrl is null.");
        return;
    }
    // The one button toggles: while m_bSearching is set, a click stops the search instead of
    // starting another.
    if (m_bSearching)
        OnStopSearch();
    else
        OnBeginSearch();
}

void CSettingDevInfoDlg::OnBeginSearch()
{
    WriteLog(6, "CSettingDevInfoDlg::OnBeginSearch(): Begin IPC search.");
    // The old rows and both shown counters go first, so the first poll lists every record from
    // index 0.
    ClearSearchResults();
    if (m_pSearchCtrl)
        m_pSearchCtrl->DeviceSearchStart();
    OVF_StartSearch();
    if (auto* b = GetDlgItemAs<CGdipButton>(IDC_BTN_SEARCH))
        b->SetCaption(LoadStringW(626));
    for (int id : {IDC_BTN_MODIFY_CAMERA, IDC_BTN_DEFAULT_CONFIG, IDC_BTN_AUTO_GET, IDC_BTN_BATCH_MODIFY_IP})
        Enable(id, true);
    // TIMER_SEARCH fires every 3000 ms for as long as the search runs.
    SetTimer(TIMER_SEARCH, 3000);
    m_bSearching = 1;
}

void CSettingDevInfoDlg::ClearSearchResults()
{
    // Repainting is held off so the list is not redrawn once per deleted row.
    m_pListSearch->setUpdatesEnabled(false);
    // Rows are removed from the last one back, so the indices of the rows still to visit do not
    // shift as each is deleted.
    for (int row = m_pListSearch->GetItemCount() - 1; row >= 0; --row) {
        delete reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row));
        m_pListSearch->SetRowData(row, 0);
        m_pListSearch->DeleteRow(row);
    }
    m_pListSearch->setUpdatesEnabled(true);
    // The checked list holds pointers to the entries just freed, so it must be emptied with them.
    m_lstCheckedFound.clear();
    if (m_pCountLabel)
        m_pCountLabel->setText(QString());
    for (int id : {IDC_IP_ADDRESS, IDC_IP_MASK, IDC_IP_GATEWAY, IDC_IP_DNS1, IDC_IP_DNS2})
        GetDlgItemAs<QLineEdit>(id)->clear();
    m_pSelFound = nullptr;
    m_nSelFoundRow = 0;
    m_nShownSearch = 0;
    m_nShownOnvif = 0;
}

void CSettingDevInfoDlg::FillFoundRow(int row, FoundDeviceEntry* e)
{
    const SearchRecord& s = e->stSearch;
    // An ONVIF find knows only its host, so only column 0 (address) and column 5 (model) get text.
    if (e->bOnvif) {
        m_pListSearch->SetCellText(row, 0, Field(s.szIPAddr).c_str());
        m_pListSearch->SetCellText(row, 5, kOnvifModel);
    } else {
        const std::string cells[8] = {Field(s.szIPAddr), Field(s.szNetMask), Field(s.szGateWay), Field(s.szDNS1),
                                      Field(s.szDNS2),   Field(s.szModel),   Field(s.szSerialNo), Field(s.szMACAddr)};
        for (int col = 0; col < 8; ++col)
            m_pListSearch->SetCellText(row, col, QString::fromStdString(ToValidUtf8(cells[col])));
    }
    // The row keeps the raw entry pointer. The page frees it in ClearSearchResults, or when a
    // device-search row replaces an ONVIF row.
    m_pListSearch->SetRowData(row, reinterpret_cast<DWORD_PTR>(e));
}

void CSettingDevInfoDlg::SetCountText()
{
    if (m_pCountLabel)
        m_pCountLabel->setText(QStringLiteral("%1 %2").arg(m_pListSearch->GetItemCount()).arg(LoadStringW(625)));
}

// Matches only device-search rows, by exact address text. It returns 1 and fills whichever
// out-pointers are given, or 0 when no row matches.
int CSettingDevInfoDlg::FindSearchRowByIp(const char* szIp, FoundDeviceEntry** ppEntry, int* pRow)
{
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row) {
        auto* e = reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row));
        if (e && !e->bOnvif && Field(e->stSearch.szIPAddr) == szIp) {
            if (ppEntry)
                *ppEntry = e;
            if (pRow)
                *pRow = row;
            return 1;
        }
    }
    return 0;
}

// The ONVIF twin of FindSearchRowByIp: it looks only at ONVIF rows, using the address of the given
// entry. A null entry gives 0.
int CSettingDevInfoDlg::FindOnvifRowByIp(const FoundDeviceEntry* pEntry, FoundDeviceEntry** ppEntry, int* pRow)
{
    if (!pEntry)
        return 0;
    const std::string ip = Field(pEntry->stSearch.szIPAddr);
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row) {
        auto* e = reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row));
        if (e && e->bOnvif && Field(e->stSearch.szIPAddr) == ip) {
            if (ppEntry)
                *ppEntry = e;
            if (pRow)
                *pRow = row;
            return 1;
        }
    }
    return 0;
}

void CSettingDevInfoDlg::ShowSearchResults()
{
    if (!m_pSearchCtrl)
        return;
    const int n = m_pSearchCtrl->DeviceSearchGetCount();
    // Only records past the last poll are read. With 3 already shown and a count of 5, records 3
    // and 4 are fetched.
    for (int i = m_nShownSearch; i < n; ++i) {
        auto* e = new FoundDeviceEntry{};
        e->nSearchIndex = i;
        e->bOnvif = 0;
        // A record that cannot be read is dropped for good: the counter below still moves past its
        // index.
        if (m_pSearchCtrl->DeviceSearchGetRecord(i, &e->stSearch, sizeof e->stSearch) != 0) {
            delete e;
            continue;
        }
        // The serial number is shown, compared and stored in upper case.
        for (char& c : e->stSearch.szSerialNo)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        FoundDeviceEntry* old = nullptr;
        int row = -1;
        if (FindOnvifRowByIp(e, &old, &row) && row >= 0 && row < m_pListSearch->GetItemCount()) {
            // The device search's data wins: its row takes the place of the ONVIF row.
            if (m_pSelFound == old)
                m_pSelFound = e;
            // The old entry leaves the checked list before it is deleted, so no freed pointer
            // stays in that list.
            m_lstCheckedFound.remove(old);
            delete old;
            m_pListSearch->SetRowData(row, 0);
            for (int col = 0; col < 8; ++col)
                m_pListSearch->SetCellText(row, col, "");
        } else {
            row = m_pListSearch->InsertRow(m_pListSearch->GetItemCount(), QString());
        }
        FillFoundRow(row, e);
    }
    // Advances the high-water mark so the next timer poll starts after the last record read.
    if (n > m_nShownSearch)
        m_nShownSearch = n;
}

FoundDeviceEntry* CSettingDevInfoDlg::NewOnvifEntry(int index, const char* szSerAddr)
{
    auto* e = new FoundDeviceEntry{};
    e->bOnvif = 1;
    e->nSearchIndex = index;
    CopyTextN(e->szOnvifSerAddr, sizeof e->szOnvifSerAddr, szSerAddr);
    char host[128] = {};
    // The host part of the service address becomes the entry's IP, which the de-duplication
    // against device-search rows compares.
    GetIpFromHttpUrl(szSerAddr, host);
    CopyTextN(e->stSearch.szIPAddr, sizeof e->stSearch.szIPAddr, host);
    e->stSearch.nOnvifRow = 1;
    // An ONVIF find brings no credentials, so the configured default device user and password are
    // used.
    CopyTextN(e->stSearch.szUserName, sizeof e->stSearch.szUserName, g_DeviceSettings.strDefaultDevUser);
    CopyTextN(e->stSearch.szPassword, sizeof e->stSearch.szPassword, g_DeviceSettings.strDefaultDevPassword);
    CopyTextN(e->stSearch.szModel, sizeof e->stSearch.szModel, kOnvifModel);
    return e;
}

void CSettingDevInfoDlg::ShowOnvifSearchResults()
{
    const int n = OVF_GetSearchCount();
    for (int i = m_nShownOnvif; i < n; ++i) {
        char addr[kOnvifSearchTextSize] = {};
        if (OVF_GetSearchInfo(i, addr) != 0)
            continue;
        char host[128] = {};
        GetIpFromHttpUrl(addr, host);
        // A host the device search already listed is skipped, so the device keeps its
        // device-search row.
        if (FindSearchRowByIp(host, nullptr, nullptr))
            continue;
        FoundDeviceEntry* e = NewOnvifEntry(i, addr);
        const int row = m_pListSearch->InsertRow(m_pListSearch->GetItemCount(), QString());
        FillFoundRow(row, e);
    }
    if (n > m_nShownOnvif)
        m_nShownOnvif = n;
}

// ---- the ONVIF search ----

void CSettingDevInfoDlg::OnBnClickedBtnOnvifSearch()
{
    // A second click while the one-shot search runs does nothing.
    if (m_bOnvifSearching)
        return;
    // The previous worker must be joined before m_onvifThread is assigned again: assigning over a
    // joinable std::thread terminates the program.
    JoinOnvifSearch();
    ClearSearchResults();
    for (int id : {IDC_BTN_ONVIF_SEARCH, IDC_BTN_BATCH_ADD, IDC_BTN_SEARCH})
        Enable(id, false);
    m_bOnvifSearching = 1;
    m_onvifThread = std::thread([this] { OnvifSearchThread(this); });
}

int CSettingDevInfoDlg::OnvifSearchThread(CSettingDevInfoDlg* pPage)
{
    // The buffer holds kOnvifSearchMax fixed-size text slots, and count passes that capacity to
    // OVF_Search.
    std::vector<char> buffer(static_cast<size_t>(kOnvifSearchMax) * kOnvifSearchTextSize, 0);
    int count = kOnvifSearchMax;
    // The result is clamped to kOnvifSearchMax, so the slot loop never reads past the buffer.
    const int n = std::min(OVF_Search(buffer.data(), &count), kOnvifSearchMax);
    std::vector<std::string> addrs;
    for (int i = 0; i < n; ++i) {
        const char* a = buffer.data() + static_cast<size_t>(i) * kOnvifSearchTextSize;
        // strnlen bounds each address to its slot, in case a slot is filled without a NUL.
        addrs.emplace_back(a, strnlen(a, kOnvifSearchTextSize));
    }
    // The rows are the list's: the user-interface thread adds them (dropped when the page is gone).
    QMetaObject::invokeMethod(
        pPage, tsan::Posted([pPage, addrs = std::move(addrs)]() { pPage->AppendOnvifRows(addrs); }), Qt::QueuedConnection);
    return 0;
}

void CSettingDevInfoDlg::AppendOnvifRows(const std::vector<std::string>& addrs)
{
    for (size_t i = 0; i < addrs.size(); ++i) {
        // The search index is the address's position in this one result, not an index of the
        // polled discovery.
        FoundDeviceEntry* e = NewOnvifEntry(static_cast<int>(i), addrs[i].c_str());
        const int row = m_pListSearch->InsertRow(m_pListSearch->GetItemCount(), QString());
        FillFoundRow(row, e);
    }
    SetCountText();
    for (int id : {IDC_BTN_ONVIF_SEARCH, IDC_BTN_BATCH_ADD, IDC_BTN_SEARCH})
        Enable(id, true);
    // The flag is cleared and then the worker is joined. The worker has already posted this call,
    // so the join waits only for it to return.
    m_bOnvifSearching = 0;
    JoinOnvifSearch();
}

void CSettingDevInfoDlg::JoinOnvifSearch()
{
    if (m_onvifThread.joinable())
        m_onvifThread.join();
}

// ---- the batch add ----

bool CSettingDevInfoDlg::DevNameExists(const char* szName)
{
    // The device list is shared, so it is read under g_csGlobalLists. The match is an exact,
    // case-sensitive string compare.
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.DevName, szName) == 0)
            return true;
    return false;
}

bool CSettingDevInfoDlg::DevIpExists(const char* szIp)
{
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (const DevInfoRecord& r : g_lstDevInfo)
        if (std::strcmp(r.IPAddr, szIp) == 0)
            return true;
    return false;
}

int CSettingDevInfoDlg::AddFoundDevice(FoundDeviceEntry* pEntry)
{
    // Returns -1 for no entry, -2 when the IP is already in the device list, and 0 once the record
    // is added.
    if (!pEntry)
        return -1;
    const std::string ip = Field(pEntry->stSearch.szIPAddr);
    if (DevIpExists(ip.c_str()))
        return -2;
    char def[260] = {};
    GetDefaultGroupName(def);
    DevInfoRecord rec;
    CopyFoundText(rec.DevId, pEntry->stSearch.szIPAddr);
    // The found device has no name of its own, so its IP serves as its id, name and address.
    CopyFoundText(rec.DevName, pEntry->stSearch.szIPAddr);
    CopyFoundText(rec.IPAddr, pEntry->stSearch.szIPAddr);
    // The page's current group is used when it has a name; otherwise the default group name.
    CopyText(rec.GroupName, m_stCurGroupInfo.GroupName[0] ? m_stCurGroupInfo.GroupName : def);
    CopyFoundText(rec.LoginName, pEntry->stSearch.szUserName);
    CopyFoundText(rec.LoginPsw, pEntry->stSearch.szPassword);
    rec.OnvifDev = 1;
    CopyFoundText(rec.OnvifSerAddr, pEntry->szOnvifSerAddr);
    rec.SearchInfo = pEntry->stSearch;
    rec.DevType = 1;
    rec.PtzAddr = NextFoundPtzAddr();
    rec.RtpOverRtsp = 1;
    CopyText(rec.Resolution, "cif");
    CopyText(rec.DefRes, "cif");
    rec.DevLinkCtrl = g_pDevLinkCtrl;
    rec.pDevLinkEvents = g_pDevLinkEvents;
    // Each added ONVIF record gets two RTSP event objects. They are advised to the stream-fetch
    // control only when that control exists.
    rec.pRtspEvent1 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
    rec.pRtspEvent2 = new CRtspEvents(nullptr, g_pStreamFetchCtrl);
    rec.pRtspEvent1->m_bOnvifDevice = 1;
    rec.pRtspEvent2->m_bOnvifDevice = 1;
    if (g_pStreamFetchCtrl) {
        g_pStreamFetchCtrl->Advise(rec.pRtspEvent1);
        g_pStreamFetchCtrl->Advise(rec.pRtspEvent2);
    }
    {
        // The record is copied into the shared list under the lock. The probe and strategy calls
        // below are made after the lock is released.
        std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
        g_lstDevInfo.push_back(rec);
    }
    // The prober finds out whether the camera answers; it speaks no command channel.
    AddOnvifProbe(&rec);
    // Like every record an add creates, the camera joins the default strategy made in this run.
    RecordPageAddDevToDefaultScheme(rec);
    return 0;
}

void CSettingDevInfoDlg::OnBnClickedBtnIpcAdd()
{
    // One batch add at a time: a click while one runs is refused (the button is off meanwhile).
    if (m_batchAdd.Running()) {
        WriteLog(6, "CSettingDevInfoDlg::OnBnClickedBtnIpcAdd(): an add is still running, click ignored.");
        return;
    }
    char def[260] = {};
    GetDefaultGroupName(def);
    struct Batch {
        std::string group;
        std::vector<FoundDeviceEntry> rows;   // copies: the search may refill its rows meanwhile
        int added = 0;
        bool snNoticeShown = false;
        FoundAddCount count;
    };
    // The batch state is shared by the step and done callbacks, so it outlives this handler while
    // the add runs.
    auto b = std::make_shared<Batch>();
    b->group = m_stCurGroupInfo.GroupName[0] ? m_stCurGroupInfo.GroupName : def;
    // The checked list is rebuilt from the rows checked now. The batch itself works on copies of
    // those entries.
    m_lstCheckedFound.clear();
    for (int row = 0; row < m_pListSearch->GetItemCount(); ++row)
        if (m_pListSearch->GetCheck(row))
            if (auto* e = reinterpret_cast<FoundDeviceEntry*>(m_pListSearch->GetRowData(row))) {
                m_lstCheckedFound.push_back(e);
                b->rows.push_back(*e);
            }
    // Handles the copied row at index i. ONVIF rows go through AddFoundDevice; device-search rows
    // go through the checks below.
    auto step = [this, b](size_t i) {
        FoundDeviceEntry* e = &b->rows[i];
        if (e->bOnvif) {
            if (AddFoundDevice(e) == 0)
                ++b->added;
            return;
        }
        const std::string ip = Field(e->stSearch.szIPAddr);
        const std::string sn = Field(e->stSearch.szSerialNo);
        // A device whose IP is already used as a device name is skipped without counting.
        if (DevNameExists(ip.c_str()))
            return;
        // A device without a serial number is not the same as every manually added device.
        if (!sn.empty() && DevSNExists(sn.c_str())) {
            // The serial-number notice is shown once per batch, however many rows hit it.
            if (!b->snNoticeShown) {
                b->snNoticeShown = true;
                if (m_fnNotifySn)
                    m_fnNotifySn(LoadStringW(1476));
            }
            return;
        }
        // An IP already in the list counts toward added without a new record, so the batch still
        // saves and refreshes.
        if (DevIpExists(ip.c_str())) {
            ++b->added;
            return;
        }
        const int before = b->count.nRecords;
        AddFoundSearchDevice(e->stSearch, b->group, kAddCaller, b->count);
        // Adds the growth in the shared record count. If nRecords goes from 2 to 3, added grows by
        // 1.
        b->added += b->count.nRecords - before;
    };
    auto done = [this, b] {
        EnableBatchAdd(true);
        // The decoder group is ensured only when some row was counted as a decoder, and the group
        // combo is refilled only when that call returns true.
        if (b->count.bDecoder && EnsureDecoderGroup())
            FillGroupCombo();
        // With nothing added, only the button and the decoder-group steps run; the file, strategy
        // and tree stay as they were.
        if (b->added == 0)
            return;
        // The file is written once for the whole batch, off the user-interface thread; a failed
        // write is told when its result comes back.
        SaveDevInfoInBackground(this, [this](bool saved) {
            if (!saved)
                ReportSaveFailure("DevInfo.xml");
        });
        RecordPageCreateDefaultScheme();
        if (GetDeviceHooks().RefreshDevTree)
            GetDeviceHooks().RefreshDevTree();
        ShowMsg(609);
        XR_NotifyUpdateDeviceList();
    };
    // The button is off from here until done runs, which matches the refusal at the top of this
    // handler.
    EnableBatchAdd(false);
    m_batchAdd.Start(this, b->rows.size(), std::move(step), std::move(done));
}

void CSettingDevInfoDlg::EnableBatchAdd(bool bEnable)
{
    // The button may be absent, in which case nothing is changed.
    if (QWidget* w = GetDlgItem(IDC_BTN_BATCH_ADD))
        w->setEnabled(bEnable);
}
