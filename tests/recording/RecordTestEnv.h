// Shared set-up of the record engine tests: a program folder of its own, device records with
// their two stream objects, strategies, a storage measure the test decides, and the wall clock.
#pragma once

#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "liveview/RtspEvents.h"
#include "platform/Text.h"
#include "platform/WallClock.h"
#include "recording/RecSchemeManager.h"
#include "recording/StorageSpace.h"
#include "support/TestSupport.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RecordTestEnv {
public:
    RecordTestEnv()
    {
        LoginType = 0;
        g_bSelectLoginServer = 0;
        g_lstDevInfo.clear();
        g_lstRecSchemeInfo.clear();
        CloseLog();
        OpenLog(m_home.File("clientlog.txt").c_str());
        // A minute without media before a pull counts as lost: a busy machine (a race detector's
        // build above all) can keep a stream's pictures back for seconds, and a reconnect would
        // start a new record file that no camera asked for.
        m_sf.SetTimeouts(60000, 2000);
    }
    ~RecordTestEnv()
    {
        for (DevInfoRecord& r : g_lstDevInfo) {
            for (CRtspEvents* e : {r.pRtspEvent1, r.pRtspEvent2}) {
                if (!e)
                    continue;
                if (e->m_bRecording)
                    e->StopRecord();
                if (e->m_lStreamId >= kFakeIds)
                    e->m_lStreamId = 0;   // no pull behind a stream the test made ready
                e->StopAllThread();
                e->CloseAllDecoder();
                m_sf.Unadvise(e);
            }
        }
        g_lstDevInfo.clear();
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
        SetStorageProbe(nullptr);
        WallClock::Reset();
        LoginType = 0;
        CloseLog();
    }

    // A camera with its two stream objects (not pulling anything yet).
    DevInfoRecord& AddCamera(const char* name, const char* id, int type = 1)
    {
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevName, name);
        CopyText(r.DevId, id);
        CopyText(r.IPAddr, id);
        r.DevType = type;
        r.Online = 1;
        r.VideoPort = 554;
        m_events.push_back(std::make_unique<CRtspEvents>(nullptr, &m_sf));
        r.pRtspEvent1 = m_events.back().get();
        m_events.push_back(std::make_unique<CRtspEvents>(nullptr, &m_sf));
        r.pRtspEvent2 = m_events.back().get();
        m_sf.Advise(r.pRtspEvent1);
        m_sf.Advise(r.pRtspEvent2);
        return r;
    }

    // Makes stream object `slot` (1 or 2) of the camera carry a described stream of `type`, as if
    // its pull were running: the engine can record on it.
    void Ready(DevInfoRecord& r, int slot, int type)
    {
        CRtspEvents* e = slot == 1 ? r.pRtspEvent1 : r.pRtspEvent2;
        e->m_lStreamId = m_nextId++;
        e->m_nStreamType = type;
        e->m_bPollRun = 1;
        e->m_VideoParam.nWidth = 320;
        e->m_VideoParam.nHeight = 180;
        std::strcpy(e->m_VideoParam.szCodec, "H264");
        (slot == 1 ? r.lStreamId1 : r.lStreamId2) = e->m_lStreamId;
    }

    RecSchemeInfo* AddScheme(const char* name, int startType, std::vector<RecTime> times, std::vector<DevInfoRecord*> devs,
                             std::vector<std::string> paths)
    {
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, name);
        char* p[3] = {s->StoragePath1, s->StoragePath2, s->StoragePath3};
        for (size_t i = 0; i < paths.size() && i < 3; ++i)
            CopyTextN(p[i], sizeof s->StoragePath1, paths[i]);
        s->OnOff = 1;
        s->StorageScheme = 1;
        s->StartType = startType;
        s->RecStreamType = 1;
        s->RecFileTime = 600;
        s->PreRecTime = 5;
        s->DetRecTime = 60;
        for (const RecTime& t : times)
            s->lstRecTime.push_back(t);
        for (DevInfoRecord* d : devs)
            s->lstDev.push_back(*d);
        g_lstRecSchemeInfo.push_back(s);
        return s;
    }

    static RecTime Seg(int row, int day, const char* start, const char* end)
    {
        RecTime t{};
        t.TimeDuration = row;
        t.DayOfWeek = day;
        t.StartTime = ParseTimeOfDay(start);
        t.EndTime = ParseTimeOfDay(end);
        return t;
    }

    // The storage measure: the longest registered prefix of a path decides; others are unreadable.
    void SetSpace(const std::string& path, bool ok, uint64_t freeBytes, uint64_t fsId = 0)
    {
        {
            std::lock_guard<std::mutex> lock(*m_mtx);
            (*m_space)[path] = StorageProbe{ok, fsId ? fsId : std::hash<std::string>()(path), freeBytes};
        }
        auto space = m_space;
        auto mtx = m_mtx;
        SetStorageProbe([space, mtx](const std::string& p) {
            std::lock_guard<std::mutex> lock(*mtx);
            const StorageProbe* best = nullptr;
            size_t len = 0;
            for (const auto& [k, v] : *space)
                if (p.compare(0, k.size(), k) == 0 && k.size() >= len) {
                    best = &v;
                    len = k.size();
                }
            return best ? *best : StorageProbe{};
        });
    }

    const TempAppFolder& Home() const { return m_home; }
    std::string Log() const { return ReadAll(m_home.File("clientlog.txt")); }

    static constexpr int kFakeIds = 1000000;

private:
    TempAppFolder m_home;
    CStreamFetchCtrl m_sf;
    std::vector<std::unique_ptr<CRtspEvents>> m_events;
    int m_nextId = kFakeIds;
    std::shared_ptr<std::map<std::string, StorageProbe>> m_space = std::make_shared<std::map<std::string, StorageProbe>>();
    std::shared_ptr<std::mutex> m_mtx = std::make_shared<std::mutex>();
};
