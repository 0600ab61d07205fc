// The re-addressing dialog: moves devices that the device search found in another subnet onto
// free addresses of the workstation's own subnet. A small modal progress window without buttons:
// a worker gives each device a new address, netmask and gateway through the device search
// control, one device every 2.5 s, while the window counts the seconds and the devices done; it
// ends by itself once the worker has finished (Esc, Enter and closing are ignored until then).
#pragma once

#include "app/DevInfoRecord.h"
#include "platform/Wnd.h"

#include <atomic>
#include <functional>
#include <list>
#include <thread>

class CDevFinderCtrl;
class QLabel;

class CModifyIPDlg : public CDialog {
public:
    enum { IDD = 364, IDC_STATIC_ELAPSED = 1466, IDC_STATIC_COUNT = 1467 };
    static constexpr UINT_PTR TIMER_TICK = 1;
    static constexpr UINT WM_MODIFYIP_DONE = WM_USER + 1;

    CModifyIPDlg();
    ~CModifyIPDlg() override;

    // Copies the devices to re-address (their nSearchIndex and SearchInfo are used); their number.
    int SetDevList(const std::list<DevInfoRecord>& lst);
    // The control that found them and applies the new settings (kept, not owned).
    void SetSearchCtrl(CDevFinderCtrl* pCtrl) { m_pSearchDisp = pCtrl; }

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Free addresses of the workstation's subnet (FindFreeIp; tests give their own).
    std::function<int(char (*list)[32], int maxCount)> m_fnFindFreeIp;
    int m_nPauseMs = 2500;   // between two devices

    CDevFinderCtrl* m_pSearchDisp = nullptr;
    std::list<DevInfoRecord> m_lstDev;
    int m_nSeconds = 0;
    std::atomic<int> m_nDone{0};
    int m_nTotal = 0;

protected:
    void accept() override {}
    void reject() override {}
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    static int ModifyIpThread(CModifyIPDlg* pDlg);
    void UpdateTexts();
    std::thread m_worker;
    QLabel* m_pElapsed = nullptr;
    QLabel* m_pCount = nullptr;
};
