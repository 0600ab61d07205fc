// The e-map's video window: a click on a device point opens the device's live video here. A
// double click in the video fills the main window (or the page's screen) with it and back.
#pragma once

#include "platform/Wnd.h"

#include <QRect>

class CVideoWnd;
class CMapDlg;
struct DevInfoRecord;

class CMapVideodlg : public CDialog {
public:
    enum { IDD = 320 };

    explicit CMapVideodlg(CMapDlg* pMap, QWidget* pParent = nullptr);
    ~CMapVideodlg() override;

    BOOL OnInitDialog() override;

    void ShowDevice(DevInfoRecord* rec);
    // A device's talk answer for the channel of `talker` (its name, and its address for an NVR channel).
    void SetSpeakStatus(const DevInfoRecord& talker, int nValue);
    void ToggleFullWindow();
    void OnClose();

    CVideoWnd* m_pVideoWnd = nullptr;
    CMapDlg* m_pMap = nullptr;
    int m_bFullWindow = 0;
    int m_bInited = 0;
    QRect m_rcWnd;
    QRect m_rcVideo;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}
};
