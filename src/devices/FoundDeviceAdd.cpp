/*
 * Turns a device-search record into one or more device records, brings each up and appends it to
 * the shared device list, and spreads a batch of such adds over event-loop turns.
 * AddFoundSearchDevice takes the next PtzAddr, lets BuildFoundDeviceRecords fill the records by
 * model, then runs BringUp and appends each under g_csGlobalLists. CFoundAddRun keeps its progress
 * in a shared State that zero-delay timers reach only through a weak pointer.
 */
#include "devices/FoundDeviceAdd.h"

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devfinder/DevFinderCtrl.h"
#include "components/devlink/DevLinkCtrl.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "devices/DeviceHooks.h"
#include "liveview/RtspEvents.h"
#include "platform/StringTable.h"
#include "platform/Text.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kDecoderGroup = "Decoder";

bool IsDecoder(int type) { return type == 2 || type == 5; }

// Sets the link pointers, gives stream objects to each non-decoder and logs in on IP and PtzPort,
// writing only to `rec`, before it is in the list.
void BringUp(DevInfoRecord& rec, const char* szCaller)
{
    rec.DevLinkCtrl = g_pDevLinkCtrl;
    rec.pDevLinkEvents = g_pDevLinkEvents;
    if (!IsDecoder(rec.DevType)) {
        GiveStreamObjects(rec);
    }
    if (g_pDevLinkCtrl) {
        // A found device is reached directly: never through the NAT login.
        rec.lDevLinkId = g_pDevLinkCtrl->DevLinkLogin(rec.IPAddr, rec.PtzPort, rec.LoginName, rec.LoginPsw);
        if (rec.DevType == 1 || rec.DevType == 4)
            g_pDevLinkCtrl->DevLinkSetTiming(rec.lDevLinkId, SyncTime.enable, SyncTime.diff, SyncTime.interval);
    }
    WriteLog(6, "%s:Add a device channel, DevName=%s, DevLinkId=%ld, ip=%s, port=%d, name=%s", szCaller, rec.DevName,
             static_cast<long>(rec.lDevLinkId), rec.IPAddr, rec.PtzPort, rec.LoginName);
}

} // namespace

void CopyFoundTextN(char* dst, size_t dstRoom, const char* src, size_t srcSize)
{
    std::string text = ToValidUtf8(std::string_view(src, strnlen(src, srcSize)));
    const size_t fileSize = FileSizeOfRoom(dstRoom);
    while (!text.empty() && !FitsFileField(text, fileSize)) {
        // Drop the last character (its continuation bytes with it).
        size_t n = text.size() - 1;
        // Backs up over continuation bytes (10xxxxxx) to the lead byte: for "ab" followed by C3
        // A9, n goes from 3 to 2 and the text becomes "ab".
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        text.resize(n);
    }
    CopyTextN(dst, dstRoom, text);
}

int NextFoundPtzAddr()
{
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    const size_t n = g_lstDevInfo.size() + 1;
    // With 10 records the next address is 11; with 255 records, 256 is above the range and 0 is
    // returned.
    return n > 255 ? 0 : static_cast<int>(n);
}

std::vector<DevInfoRecord> BuildFoundDeviceRecords(const SearchRecord& s, const std::string& group, int ptzAddr)
{
    DevInfoRecord rec;
    CopyFoundText(rec.DevSN, s.szSerialNo);
    CopyFoundText(rec.DevId, s.szIPAddr);
    CopyText(rec.GroupName, group);
    CopyFoundText(rec.LoginName, s.szUserName);
    CopyFoundText(rec.LoginPsw, s.szPassword);
    CopyFoundText(rec.Status, s.szStatus);
    CopyFoundText(rec.IPAddr, s.szIPAddr);
    CopyFoundText(rec.MACAddr, s.szMACAddr);
    CopyFoundText(rec.DNS1, s.szDNS1);
    CopyFoundText(rec.DNS2, s.szDNS2);
    CopyFoundText(rec.GateWay, s.szGateWay);
    CopyFoundText(rec.NetMask, s.szNetMask);
    rec.EnableDHCP = s.nDHCP;
    rec.Auth = s.nAuth;
    rec.VideoPort = s.nVideoPort;
    rec.WebPort = s.nWebPort;
    rec.PtzPort = s.nCmdPort;
    rec.PtzAddr = ptzAddr;
    rec.RtpOverRtsp = 1;
    rec.SearchInfo = s;

    char model[sizeof s.szModel + 1] = {};
    std::memcpy(model, s.szModel, sizeof s.szModel);
    int kmd = 0;
    rec.DevType = ClassifySearchModel(model, &kmd);
    std::vector<DevInfoRecord> out;
    // Type 0 gives five copies that differ only in DevName (DevId, a dash, the channel's text) and
    // Resolution. The early return keeps the IP-based name below from applying to them.
    if (rec.DevType == 0) {
        for (const DvsChannel& ch : kDvsChannels) {
            DevInfoRecord c = rec;
            CopyFoundTextN(c.DevName, sizeof c.DevName, (std::string(c.DevId) + "-" + LoadStringA(ch.nText)).c_str(),
                           sizeof c.DevName);
            CopyText(c.Resolution, ch.szResolution);
            out.push_back(c);
        }
        return out;
    }
    CopyText(rec.DevName, rec.IPAddr);
    if (IsDecoder(rec.DevType)) {
        CopyText(rec.GroupName, kDecoderGroup);
    } else {
        CopyText(rec.Resolution, "cif");
        CopyText(rec.DefRes, "cif");
    }
    if (rec.DevType == 4) {
        rec.KmdNvr = kmd;
        rec.VisitMod = 1;
        rec.RtpOverRtsp = 2;
        rec.CfgPort = s.nCmdPort;
        // Overrides the command port set above: a VideoPort of 5000 gives PtzPort 5001, while the
        // found command port moves to CfgPort.
        rec.PtzPort = rec.VideoPort + 1;
    }
    out.push_back(rec);
    return out;
}

void AddFoundSearchDevice(const SearchRecord& found, const std::string& group, const char* szCaller, FoundAddCount& count)
{
    // The address is taken once, so every channel of an encoder shares it.
    std::vector<DevInfoRecord> recs = BuildFoundDeviceRecords(found, group, NextFoundPtzAddr());
    for (DevInfoRecord& rec : recs) {
        BringUp(rec, szCaller);
        {
            // Only the append holds the list lock; BringUp runs before it, on the local copy.
            std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
            g_lstDevInfo.push_back(rec);
        }
        ++count.nRecords;
        if (IsDecoder(rec.DevType))
            count.bDecoder = true;
        else
            RecordPageAddDevToDefaultScheme(rec);
    }
}

bool EnsureDecoderGroup()
{
    // The search and the append share one lock, so two callers cannot both add the group.
    std::lock_guard<std::recursive_mutex> lk(g_csGlobalLists);
    for (const DevGroupInfoRecord& g : g_lstDevGroupInfo)
        if (std::strcmp(g.GroupName, kDecoderGroup) == 0)
            return false;
    DevGroupInfoRecord g{};
    CopyText(g.GroupName, kDecoderGroup);
    g_lstDevGroupInfo.push_back(g);
    return true;
}

struct CFoundAddRun::State {
    QPointer<QObject> context;
    size_t next = 0;
    size_t count = 0;
    std::function<void(size_t)> step;
    std::function<void()> done;
    bool running = false;
};

namespace {

// One slice; true when the run ended with it.
bool RunSlice(const std::shared_ptr<CFoundAddRun::State>& st, size_t limit)
{
    // With count 40 and limit 16, slices run steps 0–15, 16–31 and 32–39, and done follows the
    // third.
    const size_t end = std::min(st->count, st->next + limit);
    while (st->next < end) {
        const size_t i = st->next++;
        st->step(i);
    }
    if (st->next < st->count)
        return false;
    st->running = false;
    // running is cleared and done moved out before it runs, so done runs once and may call Start
    // again.
    auto done = std::move(st->done);
    st->step = nullptr;
    if (done)
        done();
    return true;
}

void ScheduleSlice(const std::shared_ptr<CFoundAddRun::State>& st)
{
    if (!st->context)
        return;
    // The timer holds only a weak pointer, so a pending slice does not keep the State alive and
    // returns once the run has ended.
    std::weak_ptr<CFoundAddRun::State> weak = st;
    QTimer::singleShot(0, st->context.data(), [weak] {
        auto st = weak.lock();
        if (!st || !st->running)
            return;
        if (!RunSlice(st, CFoundAddRun::kSlice))
            ScheduleSlice(st);
    });
}

} // namespace

CFoundAddRun::~CFoundAddRun()
{
    Finish();
}

bool CFoundAddRun::Start(QObject* context, size_t n, std::function<void(size_t)> step, std::function<void()> done)
{
    if (Running())
        return false;
    m_state = std::make_shared<State>();
    m_state->context = context;
    m_state->count = n;
    m_state->step = std::move(step);
    m_state->done = std::move(done);
    m_state->running = true;
    // The first slice runs inside Start, so with n up to 16 (or 0) done has already run when Start
    // returns.
    if (!RunSlice(m_state, kSlice))
        ScheduleSlice(m_state);
    return true;
}

bool CFoundAddRun::Running() const
{
    return m_state && m_state->running;
}

void CFoundAddRun::Finish()
{
    if (Running())
        RunSlice(m_state, m_state->count);
}
