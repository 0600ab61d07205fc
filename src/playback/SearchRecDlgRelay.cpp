// The page's part of the relay: channels of upstream relay nodes searched, played and downloaded
// through the relay library, and the answers to relay peers that searched one of this client's
// devices. The relay library is not part of the program yet: every call here logs "relay not
// available" and changes nothing, at the places where the relay will plug in.
#include "playback/SearchRecDlg.h"

#include "app/Log.h"

#include <cstdint>
#include <cstring>

namespace {

void RelayNotAvailable(const char* what) { WriteLog(6, "%s: relay not available", what); }

// The peer's answer text from a device's answer: "path?size|" per file, then a zero. Empty when
// the text would be 0x1FFC00 bytes or more (the relay cannot carry it).
std::string RelayAnswerText(const std::vector<RecFileEntry>& files)
{
    uint64_t total = 0;
    for (const RecFileEntry& e : files)
        total += e.strPath.size() + 1 + e.strSize.size() + 1;
    if (total == 0 || total >= 0x1FFC00)
        return std::string();
    std::string text;
    text.reserve(static_cast<size_t>(total));
    for (const RecFileEntry& e : files)
        text += e.strPath + "?" + e.strSize + "|";
    return text;
}

} // namespace

void CSearchRecDlg::SetSearchRelayDevInfo(UpstreamItem* pItem)
{
    if (m_bDownload || !pItem)
        return;
    RelayNotAvailable("CSearchRecDlg::SetSearchRelayDevInfo");
}

bool CSearchRecDlg::SearchRelayRecFile(int)
{
    if (!m_bRelayDevice)
        return false;
    RelayNotAvailable("CSearchRecDlg::SearchRelayRecFile");
    return false;
}

void CSearchRecDlg::OnRelaySearchResponse(const void*) { RelayNotAvailable("CSearchRecDlg::OnRelaySearchResponse"); }

void CSearchRecDlg::OnRelaySearchByDateResponse(const char*, int, const char*, int, int, int)
{
    RelayNotAvailable("CSearchRecDlg::OnRelaySearchByDateResponse");
}

void CSearchRecDlg::AddRelaySearchRequest(const void*, int) { RelayNotAvailable("CSearchRecDlg::AddRelaySearchRequest"); }

void CSearchRecDlg::StopAllRelayReplay()
{
    bool any = false;
    for (const TimeReplaySlot& s : m_oTimeReplay)
        any = any || s.bInUse;
    if (any || !m_strRelayDownloadFile.empty())
        RelayNotAvailable("CSearchRecDlg::StopAllRelayReplay");
}

void CSearchRecDlg::AnswerRelaySearch(const RelaySearchRequest& req, bool bSuccess)
{
    const std::string text = bSuccess ? RelayAnswerText(m_lstRecFile) : std::string();
    WriteLog(6, "XR_RspReplaySearch: relay not available, session=%d, result=%d, count=%d, length=%zu", req.nSession,
             text.empty() ? 1 : 0, text.empty() ? 0 : m_nTotalCount, text.size());
}
