// The PTZ keyboard on a serial port: a thread of its own reads the bytes a hardware keyboard sends,
// cuts each read into pieces of at most 16 bytes and hands each piece, as a "trans" command with
// the bytes in hexadecimal (`KeyboardTransFrame`), to the main window, which passes it to the
// camera of the selected window of the main screen (or to every watching window). The bytes reach
// the camera unchanged: the keyboard's protocol is not interpreted. The port settings come from
// the one-line file "KeyboardParams.txt" in the program folder.
//
// "COM<n>" is the device named by HKEY_LOCAL_MACHINE\Software\QV\SerialPorts\COM<n> in the
// registry store (written when absent), else /dev/ttyS<n-1>. The port is read raw (no XON/XOFF,
// no character translation); a read ends at 48 bytes or at the first 10 ms gap after its first
// byte. A stop wakes the thread at once and joins it.
#pragma once

#include "ptz/RWLock.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// One queued piece of a read.
struct KeyboardQueueItem {
    int nLength = 0;            // 1 to 16
    unsigned char data[16] = {};
    char text[128] = {};        // its KeyboardTransFrame
};

class CPTZKeyboardCtrl {
public:
    // Where the frames go (COrvaneDlg::SendKbPtzCmd); called on the keyboard thread, in order.
    using FrameSink = std::function<int(const char* szText)>;

    explicit CPTZKeyboardCtrl(FrameSink sink);
    ~CPTZKeyboardCtrl();
    CPTZKeyboardCtrl(const CPTZKeyboardCtrl&) = delete;
    CPTZKeyboardCtrl& operator=(const CPTZKeyboardCtrl&) = delete;

    // 0 started, 1 already running or settings not readable, -1 thread not created.
    int StartHandleKCMsg();
    // Stops the thread (waking it), closes the port and forgets the queued pieces; 0.
    int StopHandleKBMsg();
    // Applies a new settings text, saves it when valid and starts again; the text's check result.
    int SetKeyboardControlParams(const char* szParams);
    int GetKeyboardControlParams(std::string& strParams) const;
    // 1 already loaded, 0 loaded now, -1 failed.
    int InitComParams();
    // 0, or -1 when the text has not exactly 7 items of "key=value" (no field changes then).
    int SetKeyboardParams(const std::string& strParams);
    // 0, or -1 when the file is missing or under 50 bytes.
    int ReadKeyboardParamsFile();
    // 0, or -1 when the file could not be written (logged at level 3).
    int SaveKeyboardParamsFile();
    // 1 open and configured, 0 failed.
    int OpenCom();
    int CloseCom();

    int GetRunning();
    void SetRunning(int nRunning);
    // How long a missing or unusable port waits before the next try (10 s).
    void SetRetryInterval(int nMs) { m_nRetryMs = nMs; }

    // Whether the port is open and configured; safe to ask from any thread.
    bool IsComOpen() const { return m_bComOpen.load() == 1; }
    // Tries to open the port that failed since the start; a waiter learns from it that the reader
    // thread has run a try without having to wait a fixed time.
    int FailedOpenTries() const { return m_nFailedOpens.load(); }

    // The device path of COM port n (1 to 255); "" for another number.
    static std::string ComDevicePath(int nPort);

    int m_nRunning = 0;         // 0 idle, 1 run, -1 stop
    std::unique_ptr<CRWLock> m_pRunLock;
    int m_hCom = -1;
    int m_bParamsLoaded = 0;
    int m_nSwitch = 0;
    int m_nComPort = 0;
    int m_nBaudRate = 0;
    int m_nDataBits = 0;
    int m_nStopBits = 0;        // 0 one, 1 one and a half, 2 two
    int m_nParity = 0;          // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::string m_strParams;
    std::deque<KeyboardQueueItem> m_queFrames;
    unsigned char m_bufRead[1024] = {};
    int m_nPending = 0;

private:
    static void KCHandleProc(CPTZKeyboardCtrl* self);
    void Run();
    // Bytes read (0 none, -1 a line error, -2 the port went away).
    int ReadCom(unsigned char* pBuf, int nWanted);
    void QueueKeyboardFrames(int n);
    // Waits up to `ms` or until a stop wakes the thread; true when woken.
    bool WaitWake(int ms);

    FrameSink m_sink;
    std::thread m_hThread;
    int m_hWake = -1;           // eventfd a stop writes to
    std::string m_strDevicePath;
    int m_nRetryMs = 10000;
    // Written by the reader thread, read by any.
    std::atomic<int> m_bComOpen{0};
    std::atomic<int> m_nFailedOpens{0};
};
