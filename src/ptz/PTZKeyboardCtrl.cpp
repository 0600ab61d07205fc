/*
 * Reads a PTZ keyboard's bytes from a serial port on a thread of its own and hands them, cut into
 * pieces, to the frame sink. The settings text from the file is parsed by position into the port
 * fields, and StartHandleKCMsg resolves the device path before starting the thread. The thread
 * opens the port and sends one queued piece per pass. It reads again only after every piece of the
 * last read has gone out. StopHandleKBMsg sets the run state to -1 under the lock, wakes the
 * thread through the eventfd, joins it and only then closes the port and clears the queue. The
 * queue, m_nPending and the port fields are touched without a lock, so they change only while no
 * thread runs.
 */
#include "ptz/PTZKeyboardCtrl.h"

#include "app/Log.h"
#include "platform/AppFolder.h"
#include "platform/FileIo.h"
#include "platform/RegistryStore.h"
#include "ptz/PtzCommands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// At most 48 bytes per read, far under the 1024 of m_bufRead.
constexpr int kReadWanted = 48;
constexpr int kReadGapMs = 10;
// The registry store key whose "COM<n>" values name each port's device path.
constexpr const char* kSerialPortsKey = "Software\\QV\\SerialPorts";

std::string KeyboardParamsPath() { return GetAppFolder() + "KeyboardParams.txt"; }

// The leading decimal number of a text as atoi reads it, kept within int.
int LeadingNumber(const std::string& s)
{
    // A text without leading digits gives 0, and "9600abc" gives 9600; long may be wider than int,
    // hence the clamp.
    const long v = std::strtol(s.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

bool BaudConstant(int baud, speed_t& out)
{
    // Only these rates are accepted: for another rate, such as 14400, `out` is left as it was and
    // false comes back.
    static const struct {
        int rate;
        speed_t code;
    } kRates[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                  {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                  {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                  {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                  {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& r : kRates) {
        if (r.rate == baud) {
            out = r.code;
            return true;
        }
    }
    return false;
}

} // namespace

CPTZKeyboardCtrl::CPTZKeyboardCtrl(FrameSink sink)
    : m_pRunLock(std::make_unique<CRWLock>()), m_sink(std::move(sink))
{
    // Non-blocking, so that StartHandleKCMsg can drain it until it is empty; when it fails,
    // WaitWake only sleeps and ReadCom polls the port alone.
    m_hWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hWake < 0)
        WriteLog(3, "CPTZKeyboardCtrl: eventfd failed, errno=%d", errno);
}

CPTZKeyboardCtrl::~CPTZKeyboardCtrl()
{
    StopHandleKBMsg();
    CloseCom();
    if (m_hWake >= 0)
        close(m_hWake);
}

int CPTZKeyboardCtrl::GetRunning()
{
    // The reader thread and the controlling thread both use m_nRunning, so each access takes the
    // lock.
    m_pRunLock->ReadLock();
    const int r = m_nRunning;
    m_pRunLock->ReadUnlock();
    return r;
}

void CPTZKeyboardCtrl::SetRunning(int nRunning)
{
    m_pRunLock->WriteLock();
    m_nRunning = nRunning;
    m_pRunLock->WriteUnlock();
}

std::string CPTZKeyboardCtrl::ComDevicePath(int nPort)
{
    // Port 3 gives the value "COM3" and the fallback "/dev/ttyS2".
    if (nPort < 1 || nPort > 255)
        return {};
    const std::string name = "COM" + std::to_string(nPort);
    const std::string fallback = "/dev/ttyS" + std::to_string(nPort - 1);
    HKEY key = nullptr;
    if (RegistryStore::CreateKey(HKEY_LOCAL_MACHINE, kSerialPortsKey, &key) != ERROR_SUCCESS)
        return fallback;
    std::string path = fallback;
    uint32_t type = 0, size = 0;
    // The first query only learns the size; the buffer of size + 1 zeroed bytes keeps the text
    // terminated. A missing or non-string value is replaced by the fallback, so the next lookup
    // finds it.
    if (RegistryStore::QueryValue(key, name.c_str(), &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        std::vector<char> buf(size + 1, 0);
        if (RegistryStore::QueryValue(key, name.c_str(), &type, buf.data(), &size) == ERROR_SUCCESS)
            path = buf.data();
    } else {
        RegistryStore::SetStringValue(key, name.c_str(), fallback.c_str());
    }
    RegistryStore::CloseKey(key);
    return path;
}

// ---- settings ----

int CPTZKeyboardCtrl::InitComParams()
{
    // Loaded once per start; StopHandleKBMsg clears the flag, so the next start reads the file
    // again.
    if (m_bParamsLoaded == 1)
        return 1;
    int r = ReadKeyboardParamsFile();
    if (r == 0) {
        r = SetKeyboardParams(m_strParams);
        if (r == 0)
            m_bParamsLoaded = 1;
    }
    return r;
}

int CPTZKeyboardCtrl::ReadKeyboardParamsFile()
{
    std::string bytes;
    // A file under 50 bytes is refused; at most 127 bytes are kept, and the text ends at the first
    // null byte among them.
    if (!ReadFileBytes(KeyboardParamsPath(), bytes) || bytes.size() < 50)
        return -1;
    bytes.resize(std::min<size_t>(bytes.size(), 127));
    m_strParams.assign(bytes.c_str(), strnlen(bytes.c_str(), bytes.size()));
    return 0;
}

int CPTZKeyboardCtrl::SetKeyboardParams(const std::string& strParams)
{
    std::vector<std::string> items;
    // Splits on every comma: "a=1,b=2" gives "a=1" and "b=2", and a trailing comma adds an empty
    // last item.
    for (size_t start = 0;;) {
        const size_t comma = strParams.find(',', start);
        items.push_back(strParams.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The keys are not compared: the items are read by position, each as "key=value".
    std::vector<std::string> values;
    for (const std::string& item : items) {
        // An item without '=' ends the collection, so the count check below fails. A value ends at
        // a second '=': "k=1=2" gives "1".
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            break;
        const size_t next = item.find('=', eq + 1);
        values.push_back(item.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
    }
    // No field changes on a refusal, and m_strParams keeps the last accepted text.
    if (items.size() != 7 || values.size() != 7) {
        WriteLog(6, "SetKeyboardParams fail for strParams error %s:%d!", strParams.c_str(), static_cast<int>(items.size()));
        return -1;
    }
    m_nSwitch = LeadingNumber(values[0]);
    m_nComPort = LeadingNumber(values[1]);
    m_nBaudRate = LeadingNumber(values[2]);
    m_nDataBits = LeadingNumber(values[3]);
    // "15" means one and a half stop bits and "20" means two; any other text, "10" included, means
    // one.
    m_nStopBits = values[4] == "15" ? 1 : values[4] == "20" ? 2 : 0;
    const std::string& v = values[5];
    // Only these exact upper-case names select a parity; anything else means none.
    m_nParity = v == "ODD" ? 1 : v == "EVEN" ? 2 : v == "MARK" ? 3 : v == "SPACE" ? 4 : 0;
    m_strParams = strParams;
    return 0;
}

int CPTZKeyboardCtrl::SaveKeyboardParamsFile()
{
    if (!WriteFileAtomic(KeyboardParamsPath(), m_strParams)) {
        WriteLog(3, "CPTZKeyboardCtrl::SaveKeyboardParamsFile: %s not written, errno=%d", KeyboardParamsPath().c_str(), errno);
        return -1;
    }
    return 0;
}

int CPTZKeyboardCtrl::GetKeyboardControlParams(std::string& strParams) const
{
    strParams = m_strParams;
    return 0;
}

int CPTZKeyboardCtrl::SetKeyboardControlParams(const char* szParams)
{
    // A null pointer becomes an empty text, which the 7-item check refuses.
    const std::string text = szParams ? szParams : "";
    WriteLog(6, "SetKeyboardControlParams %s!", text.c_str());
    // The thread is joined before the fields change, since Run and OpenCom read them without a
    // lock. The stop also clears m_bParamsLoaded, so the restart reads the file again.
    StopHandleKBMsg();
    CloseCom();
    const int r = SetKeyboardParams(text);
    if (r == 0)
        SaveKeyboardParamsFile();
    // A refused text starts again with the file as it was.
    StartHandleKCMsg();
    WriteLog(6, "SetKeyboardControlParams OK!");
    // The parse result, not the start result, comes back.
    return r;
}

// ---- start and stop ----

int CPTZKeyboardCtrl::StartHandleKCMsg()
{
    // Both an unreadable settings file and a thread that already runs give 1.
    if (InitComParams() < 0) {
        WriteLog(3, "StartHandleKCMsg() exit for InitComParams() ERROR !!!!!!");
        return 1;
    }
    if (m_hThread.joinable())
        return 1;
    // An empty path is only logged: the thread still starts, and each failed open counts in
    // FailedOpenTries.
    m_strDevicePath = ComDevicePath(m_nComPort);
    if (m_strDevicePath.empty())
        WriteLog(3, "StartHandleKCMsg(): COM%d is no serial port", m_nComPort);
    // A wake-up left from the last stop must not end the new thread.
    uint64_t drained = 0;
    while (m_hWake >= 0 && read(m_hWake, &drained, sizeof drained) == sizeof drained) {
    }
    // Counts only the tries of this start.
    m_nFailedOpens = 0;
    // Set before the thread starts, so its first check sees 1 and not a stop.
    SetRunning(1);
    try {
        m_hThread = std::thread(KCHandleProc, this);
    } catch (const std::system_error& e) {
        SetRunning(0);
        WriteLog(3, "StartHandleKCMsg KCHandleProc CreateThread fail!error=%d", e.code().value());
        return -1;
    }
    return 0;
}

int CPTZKeyboardCtrl::StopHandleKBMsg()
{
    WriteLog(6, "CPTZKeyboardCtrl::StopHandleKBMsg begin!");
    if (m_hThread.joinable()) {
        // -1 ends Run at the top of its loop or before its next read.
        SetRunning(-1);
        // The thread wakes from any wait or read at once and ends; then the port closes.
        const uint64_t one = 1;
        if (m_hWake >= 0 && write(m_hWake, &one, sizeof one) != sizeof one)
            WriteLog(3, "CPTZKeyboardCtrl::StopHandleKBMsg: wake-up failed, errno=%d", errno);
        // Joined before CloseCom, so the thread is never inside ReadCom on a closed descriptor.
        m_hThread.join();
        CloseCom();
    }
    SetRunning(0);
    m_bParamsLoaded = 0;
    m_nPending = 0;
    // Nothing queued for one camera goes to the camera selected after the next start.
    m_queFrames.clear();
    WriteLog(6, "CPTZKeyboardCtrl StopHandleKBMsg End!");
    return 0;
}

// ---- the port ----

int CPTZKeyboardCtrl::OpenCom()
{
    // Once open, the port is reused: each pass of Run calls this.
    if (m_bComOpen == 1)
        return 1;
    m_bComOpen = 0;
    if (m_strDevicePath.empty())
        m_strDevicePath = ComDevicePath(m_nComPort);
    if (m_strDevicePath.empty())
        return 0;
    // Read only, not the controlling terminal, and non-blocking, so that ReadCom's read loop can
    // end at a gap.
    const int fd = open(m_strDevicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // No sharing: other opens of the port are refused while it is ours.
    ioctl(fd, TIOCEXCL);
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        WriteLog(3, "CPTZKeyboardCtrl::OpenCom GetCommState COM error!");
        close(fd);
        return 0;
    }
    // Raw bytes: no flow control characters taken out, no translation, no null stripping.
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK);
    t.c_iflag |= IGNBRK;
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // An unlisted rate sets ok to false: the port is refused below and tried again after the retry
    // time with the same setting.
    speed_t speed = B9600;
    bool ok = BaudConstant(m_nBaudRate, speed);
    if (ok) {
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    // Data bits outside 5 to 8 also refuse the port.
    switch (m_nDataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: ok = false; break;
    }
    // All parity bits are cleared first, so none left from the port's previous setting survives.
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (m_nParity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;   // mark
    case 4: t.c_cflag |= PARENB | CMSPAR; break;            // space
    default: break;
    }
    if (m_nStopBits == 0) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    } else {
        // termios has no one and a half stop bits: two are the nearest (reading is unaffected).
        if (m_nStopBits == 1)
            WriteLog(6, "CPTZKeyboardCtrl::OpenCom: 1.5 stop bits are opened as 2");
        t.c_cflag |= CSTOPB;
    }
    // On any refusal the descriptor closes and m_hCom stays -1.
    if (!ok || tcsetattr(fd, TCSANOW, &t) != 0) {
        WriteLog(3, "CPTZKeyboardCtrl::OpenCom SetCommState  COM error!");
        close(fd);
        return 0;
    }
    // m_hCom is set before the atomic flag makes the open visible to other threads.
    m_hCom = fd;
    m_bComOpen = 1;
    WriteLog(6, "CPTZKeyboardCtrl::OpenCom: %s open", m_strDevicePath.c_str());
    return 1;
}

int CPTZKeyboardCtrl::CloseCom()
{
    // Also closes a descriptor whose flag is off; the result is always 1.
    if (m_bComOpen == 1 || m_hCom >= 0) {
        WriteLog(6, "CPTZKeyboardCtrl::CloseCom close COM!");
        if (m_hCom >= 0) {
            // The exclusive mark outlives the close on a line whose other end stays open (a
            // pseudo-terminal): left set, it refuses our own next open with EBUSY.
            ioctl(m_hCom, TIOCNXCL);
            close(m_hCom);
        }
        m_hCom = -1;
        m_bComOpen = 0;
        WriteLog(6, "CPTZKeyboardCtrl::CloseCom exit close COM!");
    } else {
        WriteLog(6, "CPTZKeyboardCtrl::CloseCom COM is not connected,close COM return!");
    }
    return 1;
}

bool CPTZKeyboardCtrl::WaitWake(int ms)
{
    if (m_hWake < 0) {
        usleep(static_cast<useconds_t>(ms) * 1000);
        return false;
    }
    pollfd p{m_hWake, POLLIN, 0};
    // The eventfd is not read here, so after a stop it stays readable and every later wait returns
    // at once until StartHandleKCMsg drains it.
    const int r = poll(&p, 1, ms);
    return r > 0;
}

int CPTZKeyboardCtrl::ReadCom(unsigned char* pBuf, int nWanted)
{
    if (m_hCom < 0)
        return 0;
    // Bytes the read does not fill are left as zeros.
    std::memset(pBuf, 0, static_cast<size_t>(nWanted));
    // Before the first byte the read waits without limit; a stop wakes it.
    pollfd p[2] = {{m_hCom, POLLIN, 0}, {m_hWake, POLLIN, 0}};
    // An interrupted poll returns below zero and counts as 0 bytes, so Run simply reads again.
    const int r = poll(p, m_hWake >= 0 ? 2 : 1, -1);
    if (r < 0)
        return 0;
    // A stop wins even when data is waiting as well.
    if (m_hWake >= 0 && (p[1].revents & POLLIN))
        return 0;
    // A hang-up with no data left gives -2, and Run then closes the port and retries later.
    if ((p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p[0].revents & POLLIN))
        return -2;
    int n = 0;
    while (n < nWanted) {
        // For example, 20 bytes followed by 10 ms of silence give 20; a steady stream gives 48,
        // and the rest waits for the next read.
        const ssize_t got = read(m_hCom, pBuf + n, static_cast<size_t>(nWanted - n));
        if (got > 0) {
            n += static_cast<int>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The other side of the line went away.
            if (n == 0)
                return errno == EIO || got == 0 ? -2 : -1;
            break;
        }
        // Nothing more at the moment: the read ends at the first gap of 10 ms.
        pollfd q{m_hCom, POLLIN, 0};
        if (poll(&q, 1, kReadGapMs) <= 0 || !(q.revents & POLLIN))
            break;
    }
    return n;
}

void CPTZKeyboardCtrl::QueueKeyboardFrames(int n)
{
    int offset = 0;
    // The first piece takes the remainder, so the others are 16: 40 bytes give 8, 16 and 16, and
    // 32 give 16 and 16.
    int piece = n % 16 == 0 ? 16 : n % 16;
    while (offset < n) {
        KeyboardQueueItem item;
        item.nLength = piece;
        std::memcpy(item.data, m_bufRead + offset, static_cast<size_t>(piece));
        const std::string text = KeyboardTransFrame(item.data, piece);
        // A longer text is cut to 127 characters plus its terminator.
        std::memcpy(item.text, text.c_str(), std::min(text.size() + 1, sizeof item.text));
        item.text[sizeof item.text - 1] = 0;
        m_queFrames.push_back(item);
        offset += piece;
        piece = 16;
    }
}

// ---- the keyboard thread ----

void CPTZKeyboardCtrl::KCHandleProc(CPTZKeyboardCtrl* self) { self->Run(); }

void CPTZKeyboardCtrl::Run()
{
    WriteLog(6, "CPTZKeyboardCtrl::KCHandleProc BeginThread for m_nRunning=1.");
    while (true) {
        const int running = GetRunning();
        if (running == -1)
            break;
        if (running == 0) {
            WaitWake(500);
            continue;
        }
        // With the switch off the port stays unopened, and a stop is noticed within a second.
        if (m_nSwitch == 0) {
            WaitWake(1000);
            continue;
        }
        if (!OpenCom()) {
            // A missing or busy port is tried again after the retry time.
            ++m_nFailedOpens;
            WaitWake(m_nRetryMs);
            continue;
        }
        // One piece per pass. m_nPending falls by each piece's length, and no new read starts
        // until it reaches 0.
        if (!m_queFrames.empty()) {
            const KeyboardQueueItem item = m_queFrames.front();
            m_queFrames.pop_front();
            // The sink's result is not looked at: a piece is gone once handed over.
            if (m_sink)
                m_sink(item.text);
            m_nPending -= item.nLength;
        }
        if (m_nPending >= 1)
            continue;
        // Checked again before the read waits without limit, since a stop may have come after the
        // check at the top.
        if (GetRunning() == -1)
            break;
        // 0 (woken or poll failed) and -1 just start the next pass.
        const int n = ReadCom(m_bufRead, kReadWanted);
        if (n >= 1) {
            m_nPending = n;
            QueueKeyboardFrames(n);
        } else if (n == -2) {
            // The port went away (a keyboard unplugged, a line closed): open it again later.
            WriteLog(3, "CPTZKeyboardCtrl::KCHandleProc: %s lost", m_strDevicePath.c_str());
            CloseCom();
            WaitWake(m_nRetryMs);
        }
    }
    WriteLog(6, "CPTZKeyboardCtrl::KCHandleProc CloseThread for m_nRunning=-1.");
}
