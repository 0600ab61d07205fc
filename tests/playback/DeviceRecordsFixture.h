// The record search page against simulated devices on loopback: the simulator, a command channel
// logged in to its devices, the page's test set-up, and the steps the page's device tests share
// (cameras and NVRs added and logged in, the page set to a camera's records or to the by-time
// view, answers posted as the command channel's sink posts them).
#pragma once

#include "../components/devlink_fixture.h"
#include "PlaybackTestEnv.h"

#include "devices/DevLinkEvents.h"
#include "devsim/DevSimRecordSource.h"
#include "platform/Clock.h"
#include "playback/PlaybackHooks.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

class DeviceRecordsFixture : public ::testing::Test {
protected:
    static constexpr int kY = 2024, kM = 5, kD = 3;
    static constexpr const char* kPassword = "s3cret-pw";

    // Declared first, destroyed last: the simulator reads it (once a test hands it over).
    CDevSimRecordSource source;
    CDevSim sim;
    CDevLinkCtrl ctrl;
    CDevLinkEvents sink;
    PlaybackTestEnv env;
    std::vector<int> simIndex;

    // The command channel's timings for the test.
    virtual DevLinkTimings Timings() const { return FastTimings(); }

    void SetUp() override
    {
        ctrl.SetTimings(Timings());
        ctrl.Advise(&sink);
        sim.SetReplayFrames(100000);
    }
    void TearDown() override
    {
        env.ClosePage();
        ctrl.Unadvise(&sink);
        GetPlaybackHooks() = PlaybackHooks{};
    }

    // searchMs: the time the camera takes over each record search (0: none).
    DevInfoRecord& AddCamera(const char* address, const char* name, int records = 45, int searchMs = 0)
    {
        DevSimDeviceConfig c = SimDevice(DevSimKind::Ipc, address, kPassword);
        c.recordFiles = records;
        c.searchAnswerMs = searchMs;
        simIndex.push_back(sim.AddDevice(c));
        DevInfoRecord& r = env.AddDevice(name, name, address, 1);
        r.PtzPort = sim.GetDevice(simIndex.back()).config.cmdPort;
        r.DevLinkCtrl = &ctrl;
        r.lDevLinkId = ctrl.DevLinkLogin(address, r.PtzPort, "admin", kPassword);
        return r;
    }
    // The NVR record and its channel records "Channel-1".."Channel-n" (and `extra` channel records
    // beyond what the NVR has), one command session.
    std::vector<DevInfoRecord*> AddNvr(const char* address, const char* id, int channels, int extra = 0)
    {
        DevSimDeviceConfig c = SimDevice(DevSimKind::KmdNvr, address, kPassword);
        c.channels = channels;
        simIndex.push_back(sim.AddDevice(c));
        const int port = sim.GetDevice(simIndex.back()).config.cmdPort;
        const int session = ctrl.DevLinkLogin(address, port, "admin", kPassword);
        std::vector<DevInfoRecord*> out;
        for (int ch = 0; ch <= channels + extra; ++ch) {
            const std::string name = ch ? "Channel-" + std::to_string(ch) : std::string(id);
            DevInfoRecord& r = env.AddDevice(name.c_str(), id, address, 4, ch);
            r.PtzPort = port;
            r.NVRChannels = channels;
            r.DevLinkCtrl = &ctrl;
            r.lDevLinkId = session;
            out.push_back(&r);
        }
        return out;
    }
    bool WaitOnline(const DevInfoRecord& r)
    {
        return WaitFor([&] { return ctrl.WriteAUXStringEx(r.lDevLinkId, "SYSTEM_CONTROL_MESSAGE", 1040, 0, "") == 0; }, 10000);
    }
    // The simulator's replays and downloads show the pictures of a record file the recorder writes
    // into `dir`; false when it wrote none.
    bool UseRecordPictures(const QTemporaryDir& dir)
    {
        if (!source.Load(WriteRecordFile(dir.path().toStdString(), 50, 25)))
            return false;
        sim.SetMediaSource(&source);
        return true;
    }

    // The page in its by-file view, searching the device's own records of the test's day from
    // `from` to `to`.
    CSearchRecDlg& FrontEndPage(DevInfoRecord& dev, QTime from = QTime(8, 0, 0), QTime to = QTime(18, 30, 0))
    {
        CSearchRecDlg& p = env.Page();
        p.SetSearchDevInfo(&dev);
        p.m_cmbSource.setCurrentIndex(1);
        p.OnCbnSelchangeComboRecSource();
        p.m_dtStart.setDateTime(QDateTime(QDate(kY, kM, kD), from));
        p.m_dtEnd.setDateTime(QDateTime(QDate(kY, kM, kD), to));
        return p;
    }
    // The page in its by-time view on the test's day.
    CSearchRecDlg& TimeView()
    {
        CSearchRecDlg& p = env.Page();
        p.ShowTimeView();
        p.m_dtDate.setDate(QDate(kY, kM, kD));
        return p;
    }
    // Posts a device answer to the page as the command channel's sink does.
    static void PostAnswer(CSearchRecDlg& p, UINT msg, int id, const std::string& text)
    {
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.c_str(), text.size() + 1);
        PostMessage(p.GetSafeHwnd(), msg, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(copy), {}, OwnArray(copy));
        QCoreApplication::processEvents();
    }
    // The page's own file search went out on that command channel (as the page sends it), and the
    // device answers it: a channel's answer is taken only by the search it carries.
    static void PostOwnAnswer(CSearchRecDlg& p, int id, const std::string& text)
    {
        SendOwnSearch(p, id);
        PostAnswer(p, WM_IPC_RECFILE_RESPONSE, id, text);
    }
    // The page's own file search went out on that command channel, as the page sends it.
    static void SendOwnSearch(CSearchRecDlg& p, int id)
    {
        RelaySearchRequest r;
        r.bOwn = 1;
        r.nOwnGen = p.m_nOwnSearchGen;
        r.lDevLinkId = id;
        r.bSent = 1;
        r.nDeadlineMs = Clock::NowMs() + CSearchRecDlg::kDeviceSearchWaitMs;
        p.m_lstDeviceSearch.push_back(r);
        p.m_bSearchPending = 1;
        p.m_lPendingSearchId = id;
    }
};
