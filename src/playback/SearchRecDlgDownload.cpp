// Downloads: the ticked rows of a camera's or NVR's search one after the other into the device's
// download folder, with their progress and end; and a piece of an NVR channel's day between two
// times as an ".mp4" file.
#include "playback/SearchRecDlg.h"

#include "app/AppHelpers.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "platform/AppFolder.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "playback/DeviceAnswer.h"

#include <cstdio>
#include <cstring>

std::string CSearchRecDlg::LocalPathOfRow(const std::string& strPath) const
{
    if (!m_bDeviceRows)
        return strPath;
    // Whatever the device calls its file ("/mnt/sd/a.avi", "../../x", "a\\b"), only the last
    // part of that path, made safe, names the copy: nothing of it reaches outside the folder.
    const size_t slash = strPath.find_last_of("/\\");
    return m_strDownloadFolder + SafePathPart(slash == std::string::npos ? strPath : strPath.substr(slash + 1));
}

int CSearchRecDlg::NextTickedRow(int nAfter) const
{
    for (int r = std::max(0, nAfter + 1); r < m_ctrlList.rowCount(); ++r)
        if (m_ctrlList.GetCheck(r))
            return r;
    return -1;
}

// Starts the download of one row; the control's result (0 started).
int CSearchRecDlg::StartRowDownload(int nRow)
{
    const std::string path = m_ctrlList.GetItemText(nRow, 0).toUtf8().toStdString();
    // The device link makes the folder when it opens the file, on its own thread.
    const std::string local = LocalPathOfRow(path);
    const int r = m_DevInfo.DevLinkCtrl ? m_DevInfo.DevLinkCtrl->DevLinkDownloadFile(m_DevInfo.lDevLinkId, 0, path.c_str(), local.c_str())
                                        : -1;
    if (r == 0)
        WriteLog(6, "Download success. RemoteFilePath = %s", path.c_str());
    else
        WriteLog(6, "Download failed. DevLinkId=%ld, ret=%d, RemoteFilePath = %s", static_cast<long>(m_DevInfo.lDevLinkId), r,
                 path.c_str());
    return r;
}

void CSearchRecDlg::SetDownloadRunning()
{
    m_btnQuery.setEnabled(false);
    m_btnPrev.setEnabled(false);
    m_btnNext.setEnabled(false);
    m_ctrlList.SetCheckboxStyle(CReportCtrl::RC_CHKBOX_READONLY);
    m_bDownload = 1;
    m_btnDownload.SetCaption(LoadStringW(464));
}

void CSearchRecDlg::SetDownloadIdle()
{
    m_bDownload = 0;
    m_btnQuery.setEnabled(true);
    m_btnPrev.setEnabled(true);
    m_btnNext.setEnabled(true);
    m_ctrlList.SetCheckboxStyle(CReportCtrl::RC_CHKBOX_NORMAL);
    m_btnDownload.SetCaption(LoadStringW(465));
    m_btnDownload.update();
}

void CSearchRecDlg::OnBnClickedBtnDownload()
{
    if (m_bRelayDevice) {
        OnRelayDownloadButton();
        return;
    }
    if (!m_bDownload) {
        m_bChainFinished = 0;
        // The first ticked row that starts; a row that cannot start is marked failed and the
        // next one is tried.
        for (int row = NextTickedRow(-1); row >= 0; row = NextTickedRow(row)) {
            if (StartRowDownload(row) == 0) {
                m_nDownloadRow = row;
                SetDownloadRunning();
                return;
            }
            m_ctrlList.SetCellText(row, 2, LoadStringW(506));
        }
        return;
    }
    // Stop.
    if (m_DevInfo.DevLinkCtrl)
        m_DevInfo.DevLinkCtrl->DevLinkStopDownload(m_DevInfo.lDevLinkId);
    SetDownloadIdle();
    if (!m_bChainFinished && m_nDownloadRow >= 0 && m_nDownloadRow < m_ctrlList.rowCount())
        m_ctrlList.SetCellText(m_nDownloadRow, 2, LoadStringW(464));
}

LRESULT CSearchRecDlg::OnFileTransferEvent(WPARAM wParam, LPARAM lParam)
{
    const int id = static_cast<int>(wParam);
    WriteLog(6, "CSearchRecDlg: receive download failed event. DevLinkId=%ld", static_cast<long>(id));
    if (!m_bDownload || id != m_DevInfo.lDevLinkId)
        return 0;
    // The finished row shows how its download ended.
    if (m_nDownloadRow >= 0 && m_nDownloadRow < m_ctrlList.rowCount())
        m_ctrlList.SetCellText(m_nDownloadRow, 2, LoadStringW(lParam == 16 ? 494 : 506));
    // The next ticked row below; one that cannot start is marked failed and passed over.
    for (int row = NextTickedRow(m_nDownloadRow); row >= 0; row = NextTickedRow(row)) {
        m_nDownloadRow = row;
        if (StartRowDownload(row) == 0)
            return 0;
        m_ctrlList.SetCellText(row, 2, LoadStringW(506));
    }
    // None left: the page is idle again, the last row keeping its status.
    m_bChainFinished = 1;
    OnBnClickedBtnDownload();
    return 0;
}

LRESULT CSearchRecDlg::OnDownloadProgress(WPARAM wParam, LPARAM lParam)
{
    const int id = static_cast<int>(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    if (!m_bDownload || id != m_DevInfo.lDevLinkId)
        return 0;
    TiXmlDocument doc;
    const TiXmlElement* root = ParseDeviceAnswer(text, doc, "CSearchRecDlg::OnDownloadProgress()");
    if (!root) {
        WriteLog(6, "CSearchRecDlg::OnDownloadProgress():Parse download progress file failed.");
        return -1;
    }
    if (std::strcmp(root->Value(), "RESPONSE_PARAM") != 0)
        return 0;
    auto number = [&](const char* name) -> int64_t {
        const TiXmlElement* e = root->FirstChildElement(name);
        const char* t = e ? e->GetText() : nullptr;
        return t ? std::strtoll(t, nullptr, 10) : 0;
    };
    const int64_t start = number("start"), size = number("filesize");
    const int percent = size > 0 ? static_cast<int>(start * 100 / size) : 0;
    char status[256];
    std::snprintf(status, sizeof status, "%s (%d%%)...", LoadStringA(496).c_str(), percent);
    if (m_nDownloadRow >= 0 && m_nDownloadRow < m_ctrlList.rowCount())
        m_ctrlList.SetCellText(m_nDownloadRow, 2, status);
    return 0;
}

void CSearchRecDlg::DownloadByTime()
{
    // A device and a forward time range are needed.
    m_lblDltProgress.clear();
    if (!m_bHasDownloadByTimeDev)
        return;
    const QDate date = m_dtDate.date();
    const QTime from = m_tmDltStart.time(), to = m_tmDltEnd.time();
    if (from >= to) {
        Notice(1479);
        return;
    }
    // Start and end as the device's time stamps.
    char start[32], end[32];
    std::snprintf(start, sizeof start, "%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), from.hour(),
                  from.minute(), from.second());
    std::snprintf(end, sizeof end, "%04d%02d%02d%02d%02d%02d", date.year(), date.month(), date.day(), to.hour(), to.minute(),
                  to.second());
    const DevInfoRecord& dev = m_DownloadByTimeDev;
    // The channel's folder under the program folder's Record tree, made by the device link when it
    // opens the file.
    const std::string folder =
        GetAppFolder() + "Record/" + SafePathPart(std::string(dev.DevId) + "_" + dev.DevName) + "/Remotion/";
    // The file is named after the day and the range.
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d-%02d%02d%02d.mp4", date.year(), date.month(), date.day(),
                  from.hour(), from.minute(), from.second(), to.hour(), to.minute(), to.second());
    const std::string path = folder + name;
    // The device downloads the range into that file.
    if (!dev.DevLinkCtrl)
        return;
    const int r = dev.DevLinkCtrl->DevLinkDownloadByTime(dev.lDevLinkId, dev.CurNVRChannel, start, end, path.c_str());
    WriteLog(6, "CSearchRecDlg::DownloadByTime: DevLinkId=%ld, channel=%d, %s-%s, ret=%d", static_cast<long>(dev.lDevLinkId),
             dev.CurNVRChannel, start, end, r);
    if (r == DEVLINK_ERR_BUSY_REPLAYING)
        Notice(1480);
}

void CSearchRecDlg::StopDownloadByTime()
{
    const DevInfoRecord& dev = m_DownloadByTimeDev;
    if (m_bHasDownloadByTimeDev && dev.DevLinkCtrl)
        dev.DevLinkCtrl->DevLinkStopDownloadByTime(dev.lDevLinkId, dev.CurNVRChannel);
}

void CSearchRecDlg::OnDownloadByTimeProgress(int id, int nValue)
{
    if (m_bHasDownloadByTimeDev && id == m_DownloadByTimeDev.lDevLinkId && m_lblDltProgress.isVisible())
        m_lblDltProgress.setText(QString::number(nValue));
}
