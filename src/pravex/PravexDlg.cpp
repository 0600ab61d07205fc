/*
 * Runs the dialog's whole job as a chain of window timers. OnInitDialog reads the local network
 * settings and starts the search. The re-address pass then reads each result, and a device whose
 * gateway differs from the workstation's is moved on a worker thread that posts
 * WM_PRAVEX_READDRESSED when done. After three idle ticks the search restarts, and the collect
 * pass feeds every result to CollectSearchRecord. Three more idle ticks lead, through a wait, to
 * WriteFiles, which takes QV's folder lock before saving. m_nHandled, m_nIdleTicks and m_nProgress
 * carry the state from each timer to the next.
 */
#include "pravex/PravexDlg.h"

#include "app/DevInfoFile.h"
#include "app/DevInfoRecord.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecoverFile.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "platform/AppFolder.h"
#include "platform/Text.h"
#include "pravex/PravexCollect.h"
#include "pravex/PravexStrings.h"
#include "pravex/QvFolderLock.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

// Dialog units of the dialog's font, as the window templates measure them.
struct DialogUnits {
    double x = 1.5, y = 1.5;
    explicit DialogUnits(const QFont& font)
    {
        QFontMetrics fm(font);
        // The average character width is (advance of the 52 letters / 26 + 1) / 2. For an advance
        // of 364 px: 364 / 26 = 14, then (14 + 1) / 2 = 7, so x = 7 / 4 = 1.75 px per unit.
        const int avg = (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
        if (avg > 0)
            x = avg / 4.0;
        if (fm.height() > 0)
            y = fm.height() / 8.0;
    }
    QRect Rect(int left, int top, int width, int height) const
    {
        // With x = 1.75 and y = 2, Rect(11, 38, 255, 14) becomes (19, 76, 446, 28) in pixels.
        return QRect(qRound(left * x), qRound(top * y), qRound(width * x), qRound(height * y));
    }
};

template <size_t N>
void SetField(char (&field)[N], const std::string& text)
{
    CopyText(field, text);
}

// One device's move onto a free address of the workstation's network.
struct ReaddressJob {
    SearchRecord result;
    int index = 0;
    std::string gateway, netMask, dns1, dns2;
    // Run stops before sending anything when no free address comes back; OnReaddressed reads this
    // field to decide whether to wait.
    std::string newIp;   // empty: no free address, nothing sent

    void Run(CDevFinderCtrl& search)
    {
        newIp = search.DeviceSearchGetFreeIp();
        if (newIp.empty())
            return;
        WriteLog(6, "Modify IPC IP: old Ip=%.*s, new Ip=%s", static_cast<int>(strnlen(result.szIPAddr, sizeof result.szIPAddr)),
                 result.szIPAddr, newIp.c_str());
        // The fields are overwritten in the worker's own copy of the result, and the strings are
        // copies of the dialog's members, so the worker never touches the dialog.
        SetField(result.szIPAddr, newIp);
        SetField(result.szGateWay, gateway);
        SetField(result.szNetMask, netMask);
        SetField(result.szDNS1, dns1);
        SetField(result.szDNS2, dns2);
        const int rc = search.DeviceSearchSetNetwork(index, &result, sizeof result);
        if (rc != 0)
            WriteLog(3, "Modify IPC IP: %s not applied (result %d)", newIp.c_str(), rc);
    }
};

} // namespace

CPravexDlg::CPravexDlg(UINT stringBase, QWidget* parent) : CDialog(parent), m_nBase(stringBase)
{
    setWindowTitle(QStringLiteral("Pravex"));
    QFont font(QStringLiteral("SimSun"));
    font.setPointSize(9);
    setFont(font);
    m_pProgress = new QProgressBar(this);
    SetDlgCtrlID(m_pProgress, IDC_PROGRESS);
    m_pProgress->setTextVisible(false);
    m_pStatus = new QLabel(this);
    SetDlgCtrlID(m_pStatus, IDC_STATUS);
    LayOut();
    // OnReaddressed runs on the window's thread when the worker's message arrives.
    MapMessage(WM_PRAVEX_READDRESSED, [this](WPARAM w, LPARAM l) { return OnReaddressed(w, l); });
}

// ReleaseSearch joins the worker first, so the control the worker uses outlives it.
CPravexDlg::~CPravexDlg() { ReleaseSearch(); }

void CPravexDlg::LayOut()
{
    const DialogUnits du(font());
    setFixedSize(du.Rect(0, 0, 278, 81).size());
    m_pProgress->setGeometry(du.Rect(11, 38, 255, 14));
    m_pStatus->setGeometry(du.Rect(11, 13, 256, 12));
}

BOOL CPravexDlg::OnInitDialog()
{
    setWindowIcon(QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                      : QApplication::windowIcon());
    CopyText(g_szLoginUser, "admin");
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (const char* name : {"Default", "Decoder"}) {
            DevGroupInfoRecord group{};
            CopyText(group.GroupName, name);
            group.nType = 0;
            g_lstDevGroupInfo.push_back(group);
        }
    }

    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_nProgress = 0;
    // The progress timer only displays m_nProgress; the steps below (5, 10, 20, then 15 per
    // collect tick) set the value it shows.
    SetTimer(TIMER_PROGRESS, kProgressMs);

    OpenLog((GetAppFolder() + "PravxLog.txt").c_str());
    ShowString(IDS_PRAVEX_LOCAL_NETWORK);

    m_pSearch = std::make_unique<CDevFinderCtrl>();
    // The index picks the setting: 0 the address, 1 the mask, 2 the gateway, 3 and 4 the DNS
    // servers.
    m_szLocalIp = m_pSearch->DeviceSearchGetLocalNetwork(0);
    m_szGateway = m_pSearch->DeviceSearchGetLocalNetwork(2);
    m_szNetMask = m_pSearch->DeviceSearchGetLocalNetwork(1);
    m_szDns1 = m_pSearch->DeviceSearchGetLocalNetwork(3);
    m_szDns2 = m_pSearch->DeviceSearchGetLocalNetwork(4);
    m_nProgress = 5;
    WriteLog(6, "Local network: IP=%s, Gateway=%s, NetMask=%s, DNS1=%s, DNS2=%s", m_szLocalIp.c_str(),
             m_szGateway.c_str(), m_szNetMask.c_str(), m_szDns1.c_str(), m_szDns2.c_str());

    m_nHandled = 0;
    m_bReaddressed = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        // Both lists start empty before the search starts, so only devices found in this run are
        // collected and written.
        g_lstDevInfo.clear();
        g_lstRecoverInfo.clear();
    }
    m_pSearch->DeviceSearchStart();
    m_nProgress = 10;
    SetTimer(TIMER_READDRESS, kReaddressMs);
    ShowString(IDS_PRAVEX_SEARCH);
    return 1;
}

void CPravexDlg::ShowString(UINT id) { SetStatusText(PravexString(m_nBase + id)); }

void CPravexDlg::SetStatusText(const QString& text)
{
    // A text wider than the line steps its font down, then is cut with the whole text as tool tip.
    QFont f = font();
    const int width = m_pStatus->width();
    while (QFontMetrics(f).horizontalAdvance(text) > width && f.pointSize() > 7)
        f.setPointSize(f.pointSize() - 1);
    m_pStatus->setFont(f);
    const QString shown = QFontMetrics(f).elidedText(text, Qt::ElideRight, width);
    m_pStatus->setText(shown);
    // The tool tip is set only when the text was cut; for example, a text still too wide at point
    // size 7 is shown elided, with the whole text on hover.
    m_pStatus->setToolTip(shown == text ? QString() : text);
    // StatusText reads this property, so tests see the whole text even when the label shows a
    // shortened one.
    m_pStatus->setProperty("fullText", text);
}

QString CPravexDlg::StatusText() const { return m_pStatus->property("fullText").toString(); }

int CPravexDlg::ProgressBarValue() const { return m_pProgress->value(); }

int CPravexDlg::SearchCount() const { return m_pSearch ? m_pSearch->DeviceSearchGetCount() : 0; }

void CPravexDlg::OnTimer(UINT_PTR id)
{
    switch (id) {
    case TIMER_READDRESS:
        OnReaddressTick();
        break;
    case TIMER_READDRESS_WAIT:
        KillTimer(TIMER_READDRESS_WAIT);
        ContinueReaddressPass();
        break;
    case TIMER_COLLECT:
        OnCollectTick();
        break;
    case TIMER_SCHEME_WAIT:
        KillTimer(TIMER_SCHEME_WAIT);
        // The bar is set to 100 here directly, because the progress timer skips values of 100 and
        // above.
        m_nProgress = 100;
        m_pProgress->setValue(100);
        KillTimer(TIMER_PROGRESS);
        WriteFiles();
        break;
    case TIMER_CLOSE_WAIT:
        KillTimer(TIMER_CLOSE_WAIT);
        EndDialog(IDOK);
        break;
    case TIMER_PROGRESS:
        if (m_nProgress < 100)
            m_pProgress->setValue(m_nProgress);
        break;
    default:
        break;
    }
}

void CPravexDlg::OnReaddressTick()
{
    if (!m_pSearch)
        return;
    ShowString(IDS_PRAVEX_SEARCH);
    // The count is taken once per tick; results that arrive during the pass wait for the next
    // tick.
    m_nPassEnd = m_pSearch->DeviceSearchGetCount();
    m_bHandledThisTick = false;
    ContinueReaddressPass();
}

void CPravexDlg::ContinueReaddressPass()
{
    if (!m_pSearch)
        return;
    while (m_nHandled < m_nPassEnd) {
        SearchRecord result{};
        // A result that cannot be fetched is asked for again at the next tick.
        if (m_pSearch->DeviceSearchGetRecord(m_nHandled, &result, sizeof result) != 0)
            break;
        ++m_nHandled;
        m_bHandledThisTick = true;
        const std::string gateway(result.szGateWay, strnlen(result.szGateWay, sizeof result.szGateWay));
        // A device is moved only when the workstation's gateway is known and the device's gateway
        // differs from it, ignoring case.
        if (m_szGateway.empty() || strcasecmp(gateway.c_str(), m_szGateway.c_str()) == 0)
            continue;
        ShowString(IDS_PRAVEX_READDRESS);
        m_bReaddressed = 1;
        // No tick runs until this device is done (and its wait is over).
        KillTimer(TIMER_READDRESS);
        m_bPassWaited = true;
        auto job = std::make_unique<ReaddressJob>();
        job->result = result;
        // m_nHandled was already advanced, so the device's index is one less.
        job->index = m_nHandled - 1;
        job->gateway = m_szGateway;
        job->netMask = m_szNetMask;
        job->dns1 = m_szDns1;
        job->dns2 = m_szDns2;
        CDevFinderCtrl* search = m_pSearch.get();
        const HWND hWnd = GetSafeHwnd();
        // m_worker is never joinable here: OnReaddressed joins the previous worker before it calls
        // this pass again, and assigning to a joinable std::thread would end the program.
        m_worker = std::thread([search, hWnd, job = std::move(job)]() mutable {
            job->Run(*search);
            ReaddressJob* done = job.release();
            ::PostMessage(hWnd, WM_PRAVEX_READDRESSED, 0, reinterpret_cast<LPARAM>(done), {}, OwnNew(done));
        });
        return;
    }
    FinishReaddressTick();
}

LRESULT CPravexDlg::OnReaddressed(WPARAM, LPARAM lParam)
{
    // The worker has already posted its message, so the join returns once its thread has finished.
    JoinWorker();
    const auto* job = reinterpret_cast<const ReaddressJob*>(lParam);
    if (!m_pSearch)
        return 0;   // closed meanwhile
    if (job && !job->newIp.empty()) {
        // The device restarts its network: the pass goes on after the wait.
        SetTimer(TIMER_READDRESS_WAIT, kReaddressWaitMs);
        return 0;
    }
    ContinueReaddressPass();
    return 0;
}

void CPravexDlg::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void CPravexDlg::FinishReaddressTick()
{
    // m_nIdleTicks is reset only when a phase changes, so it counts every tick that handled
    // nothing. At 3,000 ms per tick, the pass ends no sooner than 9 s after results stop coming.
    if (!m_bHandledThisTick && ++m_nIdleTicks >= kIdleTicksToEnd) {
        KillTimer(TIMER_READDRESS);
        m_nProgress = 20;
        m_pSearch->DeviceSearchStop();
        // Restarting the search and setting m_nHandled to 0 makes the collect pass read every
        // device again, including moved devices at their new addresses.
        m_pSearch->DeviceSearchStart();
        m_nHandled = 0;
        m_nIdleTicks = 0;
        // After a move, the first collect tick comes 30 s later, giving moved devices time to come
        // back.
        SetTimer(TIMER_COLLECT, m_bReaddressed ? kCollectAfterReaddressMs : kCollectMs);
        return;
    }
    // After a wait the pass's timer starts again.
    if (m_bPassWaited) {
        m_bPassWaited = false;
        SetTimer(TIMER_READDRESS, kReaddressMs);
    }
}

void CPravexDlg::OnCollectTick()
{
    if (!m_pSearch)
        return;
    ShowString(IDS_PRAVEX_COLLECT);
    // The value can pass 100 after many collect ticks; the progress timer then stops updating the
    // bar until the scheme wait sets 100.
    m_nProgress += 15;
    const int n = m_pSearch->DeviceSearchGetCount();
    bool handled = false;
    while (m_nHandled < n) {
        SearchRecord result{};
        if (m_pSearch->DeviceSearchGetRecord(m_nHandled, &result, sizeof result) != 0)
            break;
        ++m_nHandled;
        handled = true;
        CollectSearchRecord(result);
    }
    // The third idle collect tick moves on to the files after a 1,000 ms wait.
    if (handled || ++m_nIdleTicks < kIdleTicksToEnd)
        return;
    ShowString(IDS_PRAVEX_SCHEME);
    KillTimer(TIMER_COLLECT);
    SetTimer(TIMER_SCHEME_WAIT, kEndWaitMs);
}

void CPravexDlg::WriteFiles()
{
    if (m_pSearch)
        m_pSearch->DeviceSearchStop();
    // The lock is held until this function returns, so no QV can start while the files are
    // written.
    CQvFolderLock lock;
    if (!lock.Take()) {
        // QV would save its own lists over these files at its exit: nothing is written, and the
        // dialog stays open with the reason until the operator closes it.
        WriteLog(3, "Pravex: QV is running in %s; DevInfo.xml and Recover.xml not written", GetAppFolder().c_str());
        m_bWriteFailed = true;
        ReleaseSearch();
        ShowString(IDS_PRAVEX_QV_RUNNING);
        return;
    }
    // The default device file is written first so that a device file exists before SaveDevInfo
    // writes the list.
    WriteDefaultDevInfo();
    const bool devices = SaveDevInfo();
    // The restore list is saved only when its default file could be written.
    const bool restore = WriteDefaultRecoverFile() && SaveRecoverInfo();
    m_bFilesWritten = devices && restore;
    ReleaseSearch();
    if (!m_bFilesWritten) {
        // Never "finished" over files that are not there: the reason stays on screen until the
        // operator closes the dialog, and the program ends with a failure.
        const std::string folder = GetAppFolder() + "Config";
        // For example, when only the restore save fails, the log names "Recover.xml".
        const char* files = !devices && !restore ? "DevInfo.xml and Recover.xml" : !devices ? "DevInfo.xml" : "Recover.xml";
        WriteLog(3, "Pravex: %s not written in %s; %zu devices and %zu restore entries not saved", files, folder.c_str(),
                 g_lstDevInfo.size(), g_lstRecoverInfo.size());
        m_bWriteFailed = true;
        // %1 in the text is replaced by the Config folder path.
        SetStatusText(PravexString(m_nBase + IDS_PRAVEX_NOT_WRITTEN).arg(QString::fromStdString(folder)));
        return;
    }
    WriteLog(6, "Pravex: %zu devices and %zu restore entries saved", g_lstDevInfo.size(), g_lstRecoverInfo.size());
    ShowString(IDS_PRAVEX_DONE);
    // The dialog closes itself with IDOK after 1,000 ms, but only after a successful write.
    SetTimer(TIMER_CLOSE_WAIT, kEndWaitMs);
}

void CPravexDlg::ReleaseSearch()
{
    // The worker uses the search control until it is done.
    JoinWorker();
    if (!m_pSearch)
        return;
    m_pSearch->DeviceSearchStop();
    m_pSearch.reset();
}

void CPravexDlg::OnClose()
{
    // The search is released before the timers are stopped, so a worker still running is joined
    // first.
    ReleaseSearch();
    for (UINT_PTR id : {TIMER_READDRESS, TIMER_READDRESS_WAIT, TIMER_COLLECT, TIMER_SCHEME_WAIT, TIMER_CLOSE_WAIT,
                        TIMER_PROGRESS})
        KillTimer(id);
}

void CPravexDlg::closeEvent(QCloseEvent* e)
{
    OnClose();
    CDialog::closeEvent(e);
}

void CPravexDlg::keyPressEvent(QKeyEvent* e)
{
    // Enter and Esc never end the dialog: it ends by itself or by its close box.
    if (SwallowCloseKey(e))
        return;
    CDialog::keyPressEvent(e);
}
