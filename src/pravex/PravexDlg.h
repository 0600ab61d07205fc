// Pravex's dialog (102): finds the devices of the local network, moves those of another network
// onto free addresses of the workstation's, collects what it finds into the device and restore
// lists, writes the client's two files and closes itself. Driven by window timers only, so the
// window stays live through every wait.
#pragma once

#include "platform/Wnd.h"

#include <QString>
#include <memory>
#include <string>
#include <thread>

class CDevFinderCtrl;
class QLabel;
class QProgressBar;

class CPravexDlg : public CDialog {
public:
    enum {
        IDD = 102,
        IDC_PROGRESS = 1000,
        IDC_STATUS = 1001,
        TIMER_READDRESS = 100,   // the re-address pass, every 3,000 ms
        TIMER_COLLECT = 200,     // the collect pass, every 5,000 ms or 30,000 ms
        TIMER_PROGRESS = 400,    // shows the progress value, every 1,000 ms
        // Single-shot waits
        TIMER_READDRESS_WAIT = 101,   // 5,000 ms after a re-address, then the pass goes on
        TIMER_SCHEME_WAIT = 201,      // 1,000 ms after the last collect tick, then the files
        TIMER_CLOSE_WAIT = 202,       // 1,000 ms after the files, then the dialog closes
    };
    static constexpr UINT kReaddressMs = 3000;
    static constexpr UINT kCollectMs = 5000;
    static constexpr UINT kCollectAfterReaddressMs = 30000;
    static constexpr UINT kProgressMs = 1000;
    static constexpr UINT kReaddressWaitMs = 5000;
    static constexpr UINT kEndWaitMs = 1000;
    static constexpr int kIdleTicksToEnd = 3;
    // Posted by the re-address worker when the free-address probe and the network change are done.
    static constexpr UINT WM_PRAVEX_READDRESSED = WM_USER + 101;

    explicit CPravexDlg(UINT stringBase, QWidget* parent = nullptr);
    ~CPravexDlg() override;

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    // The close box: stops and releases the search; the files stay as they were.
    void OnClose();

    void SetStatusText(const QString& text);

    // For tests and screenshots.
    QString StatusText() const;
    int ProgressValue() const { return m_nProgress; }
    int ProgressBarValue() const;
    bool HasSearchControl() const { return m_pSearch != nullptr; }
    int SearchCount() const;
    // True while a free address is probed and a device's network changed (off the window's thread).
    bool IsReaddressing() const { return m_worker.joinable(); }
    // True once the files were written (false when QV held the program folder).
    bool FilesWritten() const { return m_bFilesWritten; }
    // True when the run reached its files and could not write them (QV held the program folder,
    // or a file could not be saved); an early close is no failure.
    bool WriteFailed() const { return m_bWriteFailed; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void ShowString(UINT id);
    void LayOut();
    void OnReaddressTick();
    // Handles results from the first unhandled one to m_nPassEnd - 1; returns early while it waits
    // after a re-address and is called again when the wait is over.
    void ContinueReaddressPass();
    void FinishReaddressTick();
    // The worker's result: the device waits 5 s when it was moved, else the pass goes on.
    LRESULT OnReaddressed(WPARAM, LPARAM);
    void JoinWorker();
    void OnCollectTick();
    void WriteFiles();
    void ReleaseSearch();

    UINT m_nBase;
    std::unique_ptr<CDevFinderCtrl> m_pSearch;
    std::string m_szLocalIp, m_szGateway, m_szNetMask, m_szDns1, m_szDns2;
    int m_nHandled = 0;      // search results handled: the next tick starts at this index
    int m_nProgress = 0;
    int m_nIdleTicks = 0;
    int m_bReaddressed = 0;
    int m_nPassEnd = 0;      // the result count the running re-address pass goes to
    bool m_bHandledThisTick = false;
    bool m_bPassWaited = false;   // the running pass stopped its timer for a wait
    bool m_bFilesWritten = false;
    bool m_bWriteFailed = false;
    // Probes a free address and sends the network change: both may take seconds.
    std::thread m_worker;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pStatus = nullptr;
};
