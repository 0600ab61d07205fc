// One extension screen of the main window (a monitor beside the primary one), numbered from 1 in
// the order the screens were found.
#pragma once

#include <QRect>

class CVideoManagerDlg;

struct ExtScreenInfo {
    int nFlags = 0;
    QRect rcMonitor;   // the screen in virtual-desktop coordinates
    QRect rcWork;      // its work area
    int nPage = 0;     // the page shown there instead of its video manager; 0 = the video manager
    CVideoManagerDlg* pVideoManager = nullptr;
};
