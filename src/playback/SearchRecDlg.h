// The record search page: finds the recordings of a device or channel on the local disks, on the
// device itself (a camera's or an NVR's storage) or through a relay node, plays them in four
// players and downloads them (by-file view); or lays the recorded minutes of up to seven channels
// of one day on the 24-hour time bar and plays them by time (by-time view). One object lives from
// the main window's start to its end; moved to an extension screen it shows its own device list
// and tool bar.
#pragma once

#include "components/devlink/DevLinkCtrl.h"
#include "components/replaypanel/ReplayPanelCtrl.h"
#include "liveview/VideoWndRelayLink.h"
#include "platform/Wnd.h"
#include "playback/PlaybackRecords.h"
#include "playback/RelayDownloadWriter.h"
#include "relay/RecordScanQueue.h"
#include "ui/GdiManger.h"
#include "ui/GdipButton.h"
#include "ui/ReportCtrl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRect>
#include <QTimeEdit>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

class CDeviceListDlg;
class CResMsgDlg;
class CPlayBackTollBar;
class CVideoToolbarDlg;
class TiXmlElement;

// The window of one record player on the page.
using CPlayBackAtl = CReplayPanelCtrl;

// The players' language flag for a language id: 1 (English texts) for English, Traditional
// Chinese, Russian and Turkish, 0 (Simplified Chinese) for the others. Every caller that gives the
// players a language flag takes it from here, for the language of the table in use.
int PlayerLanguageFlag(int language);

class CSearchRecDlg : public CDialog, public IReplayPanelEvents {
public:
    enum {
        IDD = 149,
        // View buttons.
        IDC_VIEW_FILE = 1380, IDC_VIEW_TIME = 1381,
        // Search form.
        IDC_GROUP = 1076, IDC_LBL_DEVNAME = 1126, IDC_DEVNAME = 1233, IDC_LBL_SOURCE = 1240, IDC_SOURCE = 1114,
        IDC_LBL_TYPE = 1241, IDC_TYPE = 1054, IDC_LBL_RANGE = 1242, IDC_START = 1234, IDC_LBL_TO = 1243, IDC_END = 1244,
        IDC_LBL_MEDIA = 1245, IDC_MEDIA = 1115, IDC_LBL_STREAM = 1246, IDC_STREAM = 1050, IDC_LBL_SIZE = 1247,
        IDC_MIN_SIZE = 1051, IDC_LBL_SIZE_TO = 1248, IDC_MAX_SIZE = 1052, IDC_LBL_BYTES = 1249, IDC_QUERY = 1218,
        IDC_PREV = 1237, IDC_NEXT = 1238, IDC_DOWNLOAD = 1219, IDC_HIDDEN = 1220, IDC_LIST = 1239, IDC_CHECK_ALL = 1481,
        IDC_STATUS = 1250, IDC_HINT = 1251,
        // By-time view.
        IDC_LBL_DATE = 1371, IDC_DATE = 1370, IDC_LEGEND_ALARM = 1395, IDC_LEGEND_PLAN = 1396, IDC_LEGEND_NONE = 1397,
        IDC_LEGEND_HINT = 1398, IDC_SYNC = 1399, IDC_SYNC_TIME = 1400, IDC_SYNC_PLAY = 1401,
        // Download by time of an NVR channel.
        IDC_LBL_DLT_NAME = 1428, IDC_DLT_NAME = 1376, IDC_LBL_DLT_START = 1372, IDC_DLT_START = 1402,
        IDC_LBL_DLT_END = 1373, IDC_DLT_END = 1403, IDC_LBL_DLT_STATUS = 1374, IDC_DLT_PROGRESS = 1375,
        IDC_DLT_START_BTN = 1425, IDC_DLT_STOP_BTN = 1427,
    };
    static constexpr int kPlayers = 4;
    static constexpr int kFirstPlayerId = 10000;
    static constexpr int kSlotCount = 7;      // slots handed out: 0 to 6
    static constexpr int kSlotTable = 8;      // entries of each slot table; the eighth stays free
    static constexpr int kRowsPerPage = 20;
    // The most pages one device search asks for, whatever file count the device reports.
    static constexpr int kMaxDevicePages = 500;
    static constexpr int kMaxDeviceRows = kMaxDevicePages * kRowsPerPage;
    static constexpr UINT_PTR TIMER_PLAY_STATUS = 200;     // the "Play Status" column, every 1000 ms
    static constexpr UINT_PTR TIMER_SEARCH_TIMEOUT = 201;  // a device search unanswered for 15 s
    static constexpr int kDeviceSearchTimeoutMs = 15000;
    static constexpr UINT_PTR TIMER_REPLAY_WATCH = 202;    // device replays that get no data
    static constexpr int kReplayStallMs = 5000;
    static constexpr UINT_PTR TIMER_RELAY_DOWNLOAD_WATCH = 203;   // a relayed download that gets no data
    static constexpr uint64_t kRelayDownloadIdleMs = 30000;
    static constexpr UINT_PTR TIMER_DEVICE_SEARCH_WATCH = 204;    // device searches past their time
    // A device search waits this long at most for its channel, and then as long for the device's
    // answer, counted from its sending (a relay peer's is refused when either runs out); at most so
    // many of relay peers wait at a time. A channel whose search ran out of time takes the late
    // answer to it before its next search goes, or is free again this long after that sending.
    static constexpr uint64_t kDeviceSearchWaitMs = 30000;
    static constexpr uint64_t kDeviceSearchReleaseMs = 60000;
    static constexpr size_t kMaxDeviceSearches = 16;
    // The rows one relayed answer gives at most, as one device search, and the notice that a
    // search lists only its first rows.
    static constexpr int kMaxRelayRows = kMaxDeviceRows;
    static constexpr UINT kNoticeRowsCut = 60041;
    // Relayed streams the page asks for or plays at a time (4 files, 7 days and a margin).
    static constexpr size_t kMaxRelayStreams = 16;

    // rcPage: the page's place in the main window.
    CSearchRecDlg(const QRect& rcPage, QWidget* pParent = nullptr);
    ~CSearchRecDlg() override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    // ---- Frame: views, selection, search button, paging, full screen ----
    void SetSearchDevInfo(DevInfoRecord* pDev);
    void SetSearchRelayDevInfo(UpstreamItem* pItem);
    void ShowFileView();
    void ShowTimeView();
    void OnBnClickedBtnSearch();
    void OnBnClickedBtnPrePage();
    void OnBnClickedBtnNextPage();
    void OnBnClickedCheckSync();
    void OnBnClickedBtnSyncPlay();
    void SwitchFullScreen();
    void ToggleSearchPanel();
    void SetPlayersFullDisp(int bFull);
    void OnCbnSelchangeComboRecSource();
    void OnCbnSelchangeComboMediaType();
    void OnBnClickedCheckSelectAll();
    // The first page of the result list (after a local search or a relay answer).
    void ShowFirstPage();
    void ShowPageText();
    // The selected player's outline: red when selected, the page colour when not.
    void OutlinePlayer(int nPlayer, bool bSelected);

    // ---- Local record search and day map ----
    // Checks the form and the device, then searches on the page's disk worker: 0 when the search
    // runs (its rows come when it ends; a newer search drops an older one's), -1 refused with a
    // message.
    int SearchLocalRecFile();
    // A file search or a time-bar row's day map still reads the disk.
    bool LocalScanPending() const { return m_nScansPending > 0; }
    // Fills the map and the day files of a prepared day from every strategy that holds the
    // device; 1. Reads the disk where it is called: the page itself runs it on its worker.
    // Touches only `day`, the record files and the strategy list: a caller on another thread
    // than the user-interface thread holds g_csGlobalLists.
    static int SearchLocalRecByDate(RecDayInfo& day);
    static void FillRecDayMap(const std::string& strDayFolder, RecDayInfo* pDay, char cLetter);
    // A record file's length in whole seconds (at least 1); 0 when it cannot be read.
    static int GetAviFileSeconds(const char* szPath);

    // ---- Device and NVR record search ----
    int SearchRemoteRecFile(int nPage, int bClearRows);
    LRESULT OnSearchRemoteRecFileResponse(WPARAM wParam, LPARAM lParam);
    int SearchNVRRecByDate(const DevInfoRecord& dev, RecDayInfo day);
    LRESULT OnQueryNVRRecFileResponse(WPARAM wParam, LPARAM lParam);
    // The texts of the two device requests, from the form and from a day.
    std::string RemoteSearchText(int nPage) const;
    static std::string NvrDayMapText(const RecDayInfo& day);
    // The files of a device's file search answer, each path and size once, at most `nMax`.
    static std::vector<RecFileEntry> DeviceAnswerFiles(const TiXmlElement* root, size_t nMax);
    // m_shownRowKeys for the rows the list control holds now.
    void SyncShownRowKeys();

    // ---- Relay record search, relayed replay and download (SearchRecDlgRelay.cpp) ----
    bool SearchRelayRecFile(int nPage);
    // WM_XR_REPLAY_SEARCH_RSP: the answer of the relayed search the page waits for (by its number)
    // is shown; any other is dropped.
    void OnRelaySearchAnswer(const XrSearchAnswer* pAnswer);
    // Shows a node's answer: at most kMaxRelayRows rows (the notice says when there were more).
    void OnRelaySearchResponse(const XrSearchAnswer* pAnswer);
    void OnRelaySearchByDateResponse(const char* szKey, int nChannel, const char* szMap, int nYear, int nMonth, int nDay);
    // A relay peer's search of one of this client's devices with that command channel id: fnSend
    // sends it when the channel is free; the peer gets the device's answer to it, or a refusal
    // when it could not go or no answer came in kDeviceSearchWaitMs. False when refused at once
    // (too many wait, or it could not go).
    bool AddRelaySearchRequest(const void* pRequest144, int nSession, int lDevLinkId, std::function<bool()> fnSend);
    // The relay library answers that session no more (its time ran out, its client left): its
    // search, when it still waits for its device's channel, is not sent.
    void DropRelaySearchRequest(int nSession);
    // At the client's close: every relayed file and day in use is stopped on its node.
    void StopAllRelayReplay();
    // The answer of a waiting relay peer's search from the files of a device's answer (none:
    // refused) and the count the device gave.
    void AnswerRelaySearch(const RelaySearchRequest& req, const std::vector<RecFileEntry>& files, int nTotal);
    // The login handle of the upstream node that holds the channel of a RelayDevKey, else -1.
    long FindRelayNodeHandle(const char* szKey) const;
    // Where downloads of a relay channel go (the last strategy with a storage path wins).
    static std::string RelayDownloadFolder(const XrDeviceItem& item);
    void StartRelayFile(const std::string& path);
    void OnRelayReplayStart(const VideoParamRecord* pVideo, const AudioParamRecord* pAudio, int nLength,
                            const char* szPath, const void* pBlock48, long hNode);
    void OnRelayReplayStop(const char* szPath);
    // The node refused to replay that file.
    void OnRelayReplayRefused(const char* szPath);
    void OnRelayReplayByDateStop(const char* szKey, int nChannel);
    void OnRelayDownloadEnd(const char* szPath);
    // The node's answer to a download's start: a refusal ends it with a message; an acceptance
    // gives the size the copy must reach.
    void OnRelayDownloadAnswer(int nResult, const char* szPath, uint32_t nSizeLow, uint32_t nSizeHigh);
    // An upstream node was lost: what the page fetched from it ends (a download as failed).
    void OnRelayNodeLost(long hNode);
    // The relay library's media: from any thread, carried over to the user-interface thread.
    int OnRelayReplayData(int nMedia, const unsigned char* pData, int nLen, const ReplayFrameInfo* pInfo,
                          const char* szPath);
    int OnRelayReplayByDateData(const char* szKey, int nUnused, int nChannel, int nMedia, const unsigned char* pData,
                                int nLen, const ReplayFrameInfo* pInfo, const VideoParamRecord* pVideo,
                                const AudioParamRecord* pAudio, int bFirstFrame, int nFileLength, int nFileStartSecond);
    void OnRelayDownloadData(const unsigned char* pData, int nLen, uint32_t nOffsetLow, uint32_t nOffsetHigh,
                             uint32_t nSizeLow, uint32_t nSizeHigh, const char* szPath);
    void OpenRelayDay(int nSlot, int nSecond);
    // A player command for a relayed file or day of player nPlayer; false when it plays neither.
    bool RelayPlayerCommand(int nPlayer, int nCode, int nValue);
    static int FastSpeedCode(int nValue);
    static int SlowSpeedCode(int nValue);
    void OnRelayDownloadButton();

    // ---- Players and playback by file ----
    void OnNMDblclkListRecord();
    int ReplayDevFile(const char* szRemotePath, int nRow);
    void OnMediaParamRecv(int id, char* szText, int nKind);
    void OnMediaDataRecv(int id, const unsigned char* pData, int nLength, const DevLinkFrameInfo* pInfo);
    void OnDevReplayEnd(int id, int nType, int nValue);
    int OnPlayerMouse(int nCtrlId, int nMsg, int x, int y) override;
    int OnPlayerStatus(int nCtrlId, int nType, const char* szText) override;
    int OnPlayerPicture(int nCtrlId, int nWidth, int nHeight, int nRate) override;
    int OnPlayerCommand(int nCtrlId, int nCode, int nValue) override;
    // A camera's file or an NVR channel playing in player k is watched for its media: without
    // any for m_nReplayStallMs the player says the network timed out, until media come again.
    void WatchDeviceReplay(int k);
    void CheckDeviceReplays();
    // The "Play Status" text of a busy player: its window and what it does.
    QString PlayStatusText(int nPlayer) const;
    int HasFreeShownPlayer() const;
    int IsPlayerInUse(int nPlayer) const;
    bool IsPlayerFree(int nPlayer) const;
    void SetPlayerWndCount(int n);
    void SetMouseTool(int nTool);
    void SetOnExtScreen(int bFlag);
    void RedrawTimeBar();
    void SetPagePos(int bMaximized);
    void LayoutPage();
    void DestroyPlayers();
    CPlayBackAtl* Player(int i) const { return i >= 0 && i < kPlayers ? m_pPlayer[i] : nullptr; }

    // ---- Playback by time ----
    LRESULT OnTimeBarPlay(WPARAM wParam, LPARAM lParam);
    void OpenReplay(int nSlot, int nSecond);
    int OnNVRReplay(PlaybackSlot slot, int nSecond);
    void OnCtrolNVRReplay(int nCode, int nValue, int nSlot);
    // The NVR channel record a slot plays from (by the day's address and channel), or null.
    DevInfoRecord* FindSlotNvr(const PlaybackSlot& slot) const;
    // A slot idle again: no player, no window, its row's cursor at the start.
    void FreeSlot(PlaybackSlot& slot);
    // Every slot the player plays, idle again.
    void FreeSlotsOfPlayer(int nPlayer);

    // ---- Downloads ----
    void OnBnClickedBtnDownload();
    LRESULT OnFileTransferEvent(WPARAM wParam, LPARAM lParam);
    LRESULT OnDownloadProgress(WPARAM wParam, LPARAM lParam);
    void DownloadByTime();
    void StopDownloadByTime();
    void OnDownloadByTimeProgress(int id, int nValue);
    // The local path of a result row's path: a device's file goes into the download folder under
    // the last part of its path (made safe), whatever that path holds; any other path is used as
    // it is.
    std::string LocalPathOfRow(const std::string& strPath) const;

    // ---- Members ----
    CGdiManger m_gdiManager;
    CPlayBackAtl* m_pPlayer[kPlayers] = {};
    std::map<int32_t, int> m_map;             // DevLink id -> the player of its file or NVR playback
    int m_bDisplaced = 0;                     // a camera file playback was displaced: its end is ignored
    CDeviceListDlg* m_pDeviceList = nullptr;
    CResMsgDlg* m_pMsgDlg = nullptr;
    CPlayBackTollBar* m_pTimeBar = nullptr;
    CVideoToolbarDlg* m_pToolbar = nullptr;
    DevInfoRecord m_DevInfo;                  // the device selected for a search (by-file view)
    int m_bHasDevice = 0;
    UpstreamItem m_RelayItem{};               // copy of the relay channel selected
    int m_bRelayDevice = 0;
    DevInfoRecord m_DownloadByTimeDev;        // the NVR channel of the download by time
    int m_bHasDownloadByTimeDev = 0;
    std::vector<RecFileEntry> m_lstRecFile;   // the rows of the last search
    // The rows came from a device: a path beginning with '/' names a file on the device (local
    // paths begin with '/' too).
    int m_bDeviceRows = 0;
    // Device searches, the page's own and relay peers', in the order asked (see RelaySearchRequest).
    std::list<RelaySearchRequest> m_lstDeviceSearch;
    uint32_t m_nOwnSearchGen = 0;             // the number of the page's own device search
    int m_bDeviceSearchWatch = 0;             // TIMER_DEVICE_SEARCH_WATCH runs
    std::string m_strDownloadFolder;          // ends in '/'
    PlaybackSlot m_oPBStatus[kSlotTable];
    TimeReplaySlot m_oTimeReplay[kSlotTable];
    int m_nSlotCounter = 0;
    int m_nView = 0;                          // 0 by file, 1 by time
    int m_nCurPage = 1;
    int m_nPageCount = 0;
    int m_nRowsBefore = 0;
    int m_nDevPageIndex = 0;
    int m_nDevPageCount = 0;
    int m_nDevPagesFetched = 0;
    int m_nTotalCount = 0;
    // Path and size of every row of a device search (joined by a NUL), for the rows of the list
    // control when it holds m_nKeyedRows rows ending with m_strKeyedLast.
    std::unordered_set<std::string> m_shownRowKeys;
    int m_nKeyedRows = -1;
    std::string m_strKeyedLast;
    int m_bDeviceRowsCut = 0;                 // the device reported more files than are asked for
    int m_nShownPlayers = 4;
    int m_nSelPlayer = 0;
    int m_bFullScreen = 0;
    int m_bPlayerFullScreen = 0;              // the one shown player alone fills the screen
    int m_nFullScreenPlayer = -1;
    int m_bSearchPanel = 1;
    int m_bDownload = 0;
    int m_bChainFinished = 0;
    int m_nDownloadRow = -1;
    int m_nPlayerRow[kPlayers] = {-1, -1, -1, -1};
    int m_nMouseTool = 0;
    int m_bOnExtScreen = 0;
    int m_nExtScreen = 0;
    int m_bInited = 0;
    QRect m_rcPage;
    QCursor m_hCursor[4];
    std::string m_strPicturePath;
    // The page's own device search that waits for its answer, and the device's command channel id
    // it goes to.
    int m_bSearchPending = 0;
    int m_lPendingSearchId = 0;
    int m_nSearchTimeoutMs = kDeviceSearchTimeoutMs;   // tests shorten it
    int m_nReplayStallMs = kReplayStallMs;             // tests shorten it
    // Per player: a device replay is watched, when its media last came (Clock), and whether
    // the player says they stopped coming.
    int m_bReplayWatch[kPlayers] = {};
    uint64_t m_nReplayDataMs[kPlayers] = {};
    int m_bReplayStalled[kPlayers] = {};
    // Relayed files per player: the node's path (empty when none), the node, and the first 48
    // bytes of the start answer (key, stream, channel).
    char m_szRelayFile[kPlayers][260] = {};
    long m_lRelayNode[kPlayers] = {-1, -1, -1, -1};
    unsigned char m_abRelayBlock[kPlayers][48] = {};
    // The current relayed download: the node's path, the last progress text's tick, whether a
    // chunk could not be taken, the size the node announced (-1 not yet) and the node it comes
    // from. Its number changes whenever a download ends: chunks queued for an earlier one are
    // dropped. Its file is written by the page's writer under the number it started with; after
    // the node's end the download waits for the writer's verdict (finishing) before its row says
    // how it ended.
    std::string m_strRelayDownloadFile;
    uint32_t m_nRelayProgressTick = 0;
    uint64_t m_nRelayDataMs = 0;              // Clock: its start, the node's answer or its last chunk
    int m_bRelayChunkLost = 0;
    int64_t m_nRelayDownloadSize = -1;
    long m_lRelayDownloadNode = -1;
    std::atomic<uint32_t> m_nRelayDownloadGen{0};
    uint32_t m_nRelayWriterGen = 0;
    int m_bRelayFinishing = 0;
    int m_bRelayChainEnds = 0;
    std::unique_ptr<CRelayDownloadWriter> m_pRelayWriter;
    int64_t m_nRelayWriterMaxQueued = CRelayDownloadWriter::kMaxQueuedBytes;   // tests lower it
    // The page's relayed search that waits for its answer: the number the relay library gave it,
    // 0 when none waits.
    int m_nRelaySearchReq = 0;
    // Bytes of relayed media and chunks handed to this thread and not yet taken: past a bound,
    // media are dropped until a stream's next key frame (and a chunk is lost: its download fails).
    std::atomic<int64_t> m_nQueuedRelayBytes{0};
    // The relayed streams the page asked for or plays ("f:" and the path of a file, "d:", the key,
    // "#" and the channel of a day): media of any other stream are dropped on the library's
    // thread. Each keeps whether it waits for a key frame, and for a day whether the first frame of
    // a file is due (the start, a seek, another file) and what the last one carried, which goes
    // on with the next packet that is let through when its own was not.
    struct RelayStream {
        bool resync = false;
        bool firstDue = true;
        bool haveFile = false;
        int fileStart = 0;
        bool firstPending = false;
        int fileLength = 0;
        bool hasVideo = false, hasAudio = false;
        VideoParamRecord video{};
        AudioParamRecord audio{};
    };
    std::mutex m_mxRelayResync;
    std::map<std::string, RelayStream> m_relayStreams;

    // Controls (their numbers are their object names).
    CGdipButton m_btnViewFile, m_btnViewTime;
    QGroupBox m_grpQuery;
    QLabel m_lblDevName, m_lblDevNameValue, m_lblSource, m_lblType, m_lblRange, m_lblTo, m_lblMedia, m_lblStream,
        m_lblSize, m_lblSizeTo, m_lblBytes, m_lblStatus, m_lblHint;
    QComboBox m_cmbSource, m_cmbType, m_cmbMedia, m_cmbStream;
    QDateTimeEdit m_dtStart, m_dtEnd;
    QLineEdit m_editMinSize, m_editMaxSize;
    CGdipButton m_btnQuery, m_btnPrev, m_btnNext, m_btnDownload, m_btnHidden;
    CReportCtrl m_ctrlList;
    QCheckBox m_chkAll;
    QLabel m_lblDate;
    QDateEdit m_dtDate;
    QLabel m_lblLegend[4];
    QCheckBox m_chkSync;
    QTimeEdit m_tmSync;
    CGdipButton m_btnSyncPlay;
    QLabel m_lblDltName, m_lblDltNameValue, m_lblDltStart, m_lblDltEnd, m_lblDltStatus, m_lblDltProgress;
    QTimeEdit m_tmDltStart, m_tmDltEnd;
    CGdipButton m_btnDltStart, m_btnDltStop;

    // Opening a downloaded picture with the desktop's viewer; tests replace it.
    static std::function<bool(const std::string& path)> s_fnOpenFile;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    void CreateControls();
    void SetTexts();
    void FillMediaCombo(bool bWithPicture);
    void ApplyView();
    void PlaceSearchControls(int x0, int y0, int W, int h, int H);
    static void Place(QWidget& w, int x, int y, int width, int height, int d, int y0);
    int SlotIndexForSelection();
    void ClearResultRows();
    // A new channel is chosen for the by-file view: the old search, its rows and player rows go.
    void ResetFileSearch();
    void SetPlayerRowStatus(int nPlayer, const QString& text);
    void NoteDeviceReplayData(int nPlayer);
    // Player k takes a new playback: the row it showed before is no longer its own.
    void ReleasePlayerRow(int nPlayer);
    int ChoosePlayer(int nKind) const;
    void InstallEscFilter(bool bOn);
    void LeaveFullScreenLayout();
    void Notice(UINT nString);
    void NoticeText(const QString& text);
    void ChooseDownloadFolder(const DevInfoRecord& dev);
    int StartRowDownload(int nRow);
    int NextTickedRow(int nAfter) const;
    void SetDownloadIdle();
    void SetDownloadRunning();
    DevInfoRecord* FindLiveRecord(const DevInfoRecord& dev) const;
    void OpenLocalFile(int nRow, const std::string& path);
    int StartRelayDownload(int nRow);
    CRelayDownloadWriter& RelayWriter();
    // The node ended the current relayed download: the writer decides whether every byte of the
    // announced size is on disk (494) or not (506, its part removed), unless a chunk was already
    // lost; then the next ticked row (unless bChainEnds).
    void FinishRelayDownload(bool bChainEnds);
    // The current relayed download failed: its part goes, 506, then the next ticked row (unless
    // bChainEnds).
    void FailRelayDownload(bool bChainEnds);
    // The row says how the download ended; the next ticked row starts, or the page is idle.
    void CompleteRelayDownload(bool bSaved, bool bChainEnds);
    void OnRelayWriterResult(const CRelayDownloadWriter::Result& r);
    // A chunk for the download of that number (from the library's thread: carried over).
    void OnRelayDownloadChunk(std::vector<unsigned char> bytes, uint32_t nOffsetLow, uint32_t nOffsetHigh,
                              uint32_t nSizeLow, uint32_t nSizeHigh, const std::string& path, uint32_t nGen);
    // What a day's packet says of its file: on the way in, the first-frame flag and the records it
    // came with; on the way out, whether it goes on as its file's first and with which records.
    struct RelayFirstFrame {
        bool first = false;
        int fileLength = 0, fileStart = 0;
        bool hasVideo = false, hasAudio = false;
        VideoParamRecord video{};
        AudioParamRecord audio{};
    };
    // Whether a relayed stream's packet goes on to this thread: false for a stream the page does
    // not play, and while too much waits (until the stream's next key frame). A day's packet gives
    // `first`; a file's first frame counts as any other packet.
    bool AdmitRelayMedia(const std::string& stream, int nMedia, const ReplayFrameInfo* pInfo, int nLen,
                         RelayFirstFrame* first = nullptr);
    // The streams the page plays, on this thread: asked for, a first frame due again, let go.
    void WantRelayStream(const std::string& stream);
    void ExpectRelayFirstFrame(const std::string& stream);
    void ForgetRelayStream(const std::string& stream);
    static std::string RelayFileStream(const std::string& path) { return "f:" + path; }
    static std::string RelayDayStream(const std::string& key, int nChannel) { return "d:" + key + "#" + std::to_string(nChannel); }
    // The current relayed download without data for kRelayDownloadIdleMs fails.
    void CheckRelayDownloadIdle();
    // Device searches: queued, sent one at a time per command channel, ended (answered, refused,
    // past their time); the page's own superseded by a newer one or given up.
    // The watch of waiting searches beats every second however often searches are queued.
    void QueueDeviceSearch(RelaySearchRequest r);
    void PumpDeviceSearch(int lDevLinkId);
    void FailDeviceSearch(const RelaySearchRequest& r);
    void CheckDeviceSearches();
    void DropOwnDeviceSearch();
    // The file search's rows, on this thread.
    void OnLocalSearchDone(uint32_t nGen, std::vector<RecFileEntry> rows);
    // A time-bar row's day map of a local channel, read on the disk worker.
    void ScanSlotDay(int nSlot, const std::string& rowName);
    CRecordScanQueue& Scans();
    void FreeRelaySlot(TimeReplaySlot& r);
    int PlayerOf(int nCtrlId) const { return nCtrlId - kFirstPlayerId; }
    // Kinds of playback for the choice of a player.
    enum PlayerChoice { CHOOSE_LOCAL_FILE, CHOOSE_CAMERA_FILE, CHOOSE_NVR, CHOOSE_LOCAL_DAY, CHOOSE_RELAY_FILE };

    // The page's disk worker, the file search that runs (its number and cancel flag) and the
    // number of each time-bar row's day map asked last.
    std::unique_ptr<CRecordScanQueue> m_pScans;
    int m_nScansPending = 0;
    uint32_t m_nFileSearchGen = 0;
    std::shared_ptr<std::atomic<bool>> m_pFileSearchCancel;
    uint32_t m_nSlotScanGen[kSlotTable] = {};
    QRect m_rcNormal;                 // the page's place before its full screen
    QWidget* m_pNormalParent = nullptr;
    bool m_bEscFilter = false;
    int m_nChooseNoSelection = 0;     // the four-screen play: no player counts as selected
};
