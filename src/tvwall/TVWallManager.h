// The TV wall page (page 4 of the main window): it holds the wall editor and, while it stands on
// an extension screen, its own video tool bar and device list; it is the one entry through which
// the main window, device management and the tool bar reach the wall.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include <QRect>

class CDeviceListDlg;
class CTVWallDlg;
class CVideoToolbarDlg;
struct DevInfoRecord;

class CTVWallManager : public CDialog {
public:
    enum { IDD = 322 };

    // rcPage: the page's place in the main window.
    explicit CTVWallManager(const QRect& rcPage, QWidget* pParent = nullptr);
    ~CTVWallManager() override;

    BOOL OnInitDialog() override;

    // Forwarders to the wall.
    int UnbindDecoder(const DevInfoRecord& decoder, int bRelease);
    void RemoveCamera(const char* szDevId);
    void RemoveCameraRecord(const DevInfoRecord* pCamera);
    int BindDecoder(int x, int y, DevInfoRecord* pDecoder);
    void DecodeStreaming(int x, int y, DevInfoRecord* pCamera);
    int SwitchPatrol();
    void EndDrawMonitor();
    void MoveWall(int left, int top, int right, int bottom);
    // 1 while the page shows its own tool bar and device list (on an extension screen), else 0.
    void SetDisplayMode(int nMode);
    // Places the page for the main window's maximised (1) or restored (0) size.
    void ResizePage(int bMaximized);
    // Lays the device list, the tool bar and the wall out in the client area.
    void LayoutPage();
    // The patrol button of the tool bar in use on the page's screen shows this picture.
    void SetPatrolImage(int nImage);

    CTVWallDlg* m_pTVWallDlg = nullptr;
    CVideoToolbarDlg* m_pVideoToolbarDlg = nullptr;
    CDeviceListDlg* m_pDeviceListDlg = nullptr;
    CGdiManger m_gdiManager;
    // The extension screen the page stands on (1 to 3), 0 in the main window.
    int m_nExtScreen = 0;
    int m_nDisplayMode = 0;
    int m_bInited = 0;
    QRect m_rcPage;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}
};
