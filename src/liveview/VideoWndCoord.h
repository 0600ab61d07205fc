// Window rectangles of the twelve layouts of a video manager: built over a client rectangle for one
// display mode, read, and dropped. Draws nothing and knows no window.
#pragma once

struct VideoWndRect {
    int x;
    int y;
    int width;
    int height;
};

class CVideoWndCoord {
public:
    // Fills the table of `mode` at once; a mode that is not one of the twelve fills nothing.
    CVideoWndCoord(int left, int top, int right, int bottom, int mode);
    virtual ~CVideoWndCoord() = default;

    // Window count of a display mode; 0 when it is not one of 1, 4, 6, 8, 9, 10, 13, 16, 25, 36, 49, 64.
    static int WindowCount(int mode);

    // Rectangle of window i in the layout the object was built for; null when the mode is not a
    // layout or i is outside it.
    const VideoWndRect* GetWndRect(int i) const;

    int GetDispMode() const { return m_nDispMode; }

private:
    VideoWndRect* Table(int mode);

    // One table per display mode; only the one of m_nDispMode is filled.
    VideoWndRect m_rc1[1];
    VideoWndRect m_rc4[4];
    VideoWndRect m_rc6[6];
    VideoWndRect m_rc8[8];
    VideoWndRect m_rc9[9];
    VideoWndRect m_rc10[10];
    VideoWndRect m_rc13[13];
    VideoWndRect m_rc16[16];
    VideoWndRect m_rc25[25];
    VideoWndRect m_rc36[36];
    VideoWndRect m_rc49[49];
    VideoWndRect m_rc64[64];
    int m_nLeft;
    int m_nTop;
    int m_nRight;
    int m_nBottom;
    int m_nDispMode;
};
