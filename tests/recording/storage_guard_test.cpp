// The storage path step of the record engine and the disk-space guard, on temporary record trees
// with a free-space measure the test decides: moves between paths, stop-when-full, paths that
// cannot be measured, and the guard's oldest-first walk with its folder rules.
#include "RecordTestEnv.h"

#include "recording/RecFileManager.h"
#include "recording/RecordFolders.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t GiB = kGiB;

class StoragePathStep : public ::testing::Test {
protected:
    RecordTestEnv env;
    CRecSchemeManager engine;
};

} // namespace

TEST_F(StoragePathStep, MovesStopsAndStays)
{
    struct Space {
        bool ok;
        uint64_t free;
    };
    const Space kRoom{true, 100 * GiB}, kShort{true, 5 * GiB - 1}, kExact{true, 5 * GiB}, kUnreadable{false, 0};
    struct Case {
        const char* what;
        int scheme;        // StorageScheme
        int paths;         // bit n-1: path n set
        int startPath;     // the device's CurStoragePath before the first pass
        Space space[3];    // of paths 1..3 after the recording has begun
        int wantPath;
        int wantOn;
        int wantRecording;
        bool wantRestart;  // the record file begun anew in another folder
    } cases[] = {
        {"no path chosen yet: the first set one", 0, 0b110, 0, {kRoom, kRoom, kRoom}, 2, 1, 1, false},
        {"stop-when-full moves on", 0, 0b011, 1, {kShort, kRoom, kRoom}, 2, 1, 1, true},
        {"stop-when-full skips a short path", 0, 0b111, 1, {kShort, kShort, kRoom}, 3, 1, 1, true},
        {"stop-when-full stops at its last path", 0, 0b011, 2, {kRoom, kShort, kRoom}, 2, 0, 0, false},
        {"stop-when-full with nowhere to go stops", 0, 0b011, 1, {kShort, kShort, kRoom}, 1, 0, 0, false},
        {"exactly 5 GiB is enough", 0, 0b011, 1, {kExact, kRoom, kRoom}, 1, 1, 1, false},
        {"ring moves in its ring", 1, 0b101, 3, {kRoom, kRoom, kShort}, 1, 1, 1, true},
        {"ring with every path short stays", 1, 0b011, 1, {kShort, kShort, kRoom}, 1, 1, 1, false},
        {"an unreadable path never stops a strategy", 0, 0b001, 1, {kUnreadable, kRoom, kRoom}, 1, 1, 1, false},
        {"an unreadable target is no place to go", 0, 0b011, 1, {kShort, kUnreadable, kRoom}, 1, 0, 0, false},
    };
    WallClock::Set(2024, 5, 6, 12, 0, 0, false);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string base = env.Home().Path() + "case" + std::to_string(n++);
        std::vector<std::string> paths(3);
        for (int i = 0; i < 3; ++i)
            if (c.paths & (1 << i))
                paths[size_t(i)] = base + "/disk" + std::to_string(i + 1);
        for (int i = 0; i < 3; ++i)
            if (!paths[size_t(i)].empty())
                env.SetSpace(paths[size_t(i)], true, 100 * GiB);
        DevInfoRecord& cam = env.AddCamera(("Cam" + std::to_string(n)).c_str(), ("10.0.0." + std::to_string(n)).c_str());
        cam.CurStoragePath = c.startPath;
        env.Ready(cam, 1, 1);
        RecSchemeInfo* s = env.AddScheme(("S" + std::to_string(n)).c_str(), 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")},
                                         {&cam}, paths);
        s->StorageScheme = c.scheme;
        engine.RunPass();
        ASSERT_EQ(cam.bRecording, 1);
        const std::string firstFolder = cam.szRecordPath;
        const int firstFile = cam.pRtspEvent1->m_lFileId;
        for (int i = 0; i < 3; ++i)
            if (!paths[size_t(i)].empty())
                env.SetSpace(paths[size_t(i)], c.space[i].ok, c.space[i].free);
        engine.RunPass();
        engine.RunPass();
        EXPECT_EQ(cam.CurStoragePath, c.wantPath);
        EXPECT_EQ(s->OnOff, c.wantOn);
        EXPECT_EQ(cam.bRecording, c.wantRecording);
        if (c.wantRecording) {
            const std::string want = RecordDayFolder(paths[size_t(c.wantPath - 1)].c_str(), cam.DevName, "Schedule", 2024, 5, 6);
            EXPECT_EQ(std::string(cam.szRecordPath), want);
            EXPECT_TRUE(IsFolderExist(want.c_str()));
            EXPECT_EQ(std::string(cam.pRtspEvent1->m_szRecordPath), want);
            EXPECT_EQ(cam.pRtspEvent1->m_lFileId != firstFile, c.wantRestart) << "restarted only when moved";
        }
        if (!c.wantRestart && c.wantRecording) {
            EXPECT_EQ(std::string(cam.szRecordPath), firstFolder);
        }
        // The strategy is done with: the next case has the lists to itself.
        s->OnOff = 0;
        engine.RunPass();
        EXPECT_EQ(cam.bRecording, 0);
    }
}

TEST_F(StoragePathStep, NoPathAtAllNeverRecords)
{
    WallClock::Set(2024, 5, 6, 12, 0, 0, false);
    DevInfoRecord& cam = env.AddCamera("Cam", "10.0.0.1");
    env.Ready(cam, 1, 1);
    env.AddScheme("S", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&cam}, {});
    for (int i = 0; i < 5; ++i)
        engine.RunPass();
    EXPECT_EQ(cam.bRecording, 0);
    const std::string log = env.Log();
    const std::string line = "CRecSchemeManager: All storage path is NULL, DevName=Cam record can't begin.";
    EXPECT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line), log.rfind(line)) << "a line every pass repeats is written once";
}

namespace {

// A record tree of one camera: day folders with a file each.
class DiskGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        WallClock::Set(2024, 6, 13, 12, 0, 0, false);
        root = env.Home().Path() + "disk";
        cam = &env.AddCamera("Cam", "10.0.0.1");
        scheme = env.AddScheme("Ring", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {cam}, {root});
    }
    std::string Day(const char* type, const std::string& y, const std::string& m, const std::string& d)
    {
        return root + "/Record/Cam/Local/" + type + "/" + y + "/" + m + "/" + d;
    }
    void MakeDay(const std::string& folder)
    {
        fs::create_directories(folder);
        WriteAll(folder + "/120000-vv1.avi", "x");
    }
    // Free space grows by 1 GiB with every day folder that goes, from `start`.
    void SpaceGrowsAsDaysGo(uint64_t start)
    {
        auto count = [this] {
            int n = 0;
            for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
                n += it->is_regular_file();
            return n;
        };
        const int initial = count();
        SetStorageProbe([this, count, initial, start](const std::string& p) {
            if (p.compare(0, root.size(), root) != 0)
                return StorageProbe{};
            return StorageProbe{true, 7, start + uint64_t(initial - count()) * GiB};
        });
    }

    RecordTestEnv env;
    CRecFileManager guard;
    std::string root;
    DevInfoRecord* cam = nullptr;
    RecSchemeInfo* scheme = nullptr;
};

} // namespace

TEST_F(DiskGuard, DeletesTheOldestDaysUntil20GiBAreFree)
{
    // Days with leading zeros and without, across two months, three record types, today, and a
    // download folder beside "Local".
    MakeDay(Day("Schedule", "2024", "05", "03"));
    MakeDay(Day("Motion", "2024", "5", "4"));
    MakeDay(Day("IO", "2024", "5", "05"));
    MakeDay(Day("Schedule", "2024", "5", "6"));
    MakeDay(Day("Schedule", "2024", "6", "12"));
    MakeDay(Day("Schedule", "2024", "6", "13"));
    MakeDay(root + "/Record/Cam/Remotion");
    // Two days short of 20 GiB: the two oldest days go, in order, and nothing else.
    SpaceGrowsAsDaysGo(18 * GiB);
    guard.RunCycle();
    EXPECT_FALSE(fs::exists(Day("Schedule", "2024", "05", "03")));
    EXPECT_FALSE(fs::exists(Day("Motion", "2024", "5", "4")));
    EXPECT_TRUE(fs::exists(Day("IO", "2024", "5", "05") + "/120000-vv1.avi"));
    EXPECT_TRUE(fs::exists(Day("Schedule", "2024", "5", "6") + "/120000-vv1.avi"));
    EXPECT_TRUE(fs::exists(root + "/Record/Cam/Remotion/120000-vv1.avi"));

    // Very little room: everything up to yesterday goes; today's folder and the downloads stay.
    SpaceGrowsAsDaysGo(1 * GiB);
    guard.RunCycle();
    EXPECT_FALSE(fs::exists(Day("IO", "2024", "5", "05")));
    EXPECT_FALSE(fs::exists(Day("Schedule", "2024", "5", "6")));
    EXPECT_FALSE(fs::exists(Day("Schedule", "2024", "6", "12")));
    EXPECT_TRUE(fs::exists(Day("Schedule", "2024", "6", "13") + "/120000-vv1.avi")) << "today is never deleted";
    EXPECT_TRUE(fs::exists(root + "/Record/Cam/Remotion/120000-vv1.avi"));
    const std::string log = env.Log();
    EXPECT_NE(log.find("CRecFileManager:the storage space less than 20G,delete the old record file...diskFreeBytes="),
              std::string::npos);
    EXPECT_EQ(log.find("remove directory failed"), std::string::npos) << "missing day folders are skipped silently";
}

TEST_F(DiskGuard, EmptyYearsGoAndBusyFoldersStay)
{
    fs::create_directories(root + "/Record/Cam/Local/Schedule/2019");
    MakeDay(Day("Schedule", "2024", "1", "13"));   // the 13th of an earlier month goes whole
    MakeDay(Day("Schedule", "2024", "6", "10"));
    // A recording still writes into the 10 June folder (it began before midnight, say).
    cam->bRecording = 1;
    CopyText(cam->szRecordPath, Day("Schedule", "2024", "6", "10") + "/");
    SpaceGrowsAsDaysGo(1 * GiB);
    guard.RunCycle();
    EXPECT_FALSE(fs::exists(root + "/Record/Cam/Local/Schedule/2019")) << "an empty year folder is removed";
    EXPECT_FALSE(fs::exists(Day("Schedule", "2024", "1", "13"))) << "whole dates decide, not the day of the month";
    EXPECT_TRUE(fs::exists(Day("Schedule", "2024", "6", "10") + "/120000-vv1.avi")) << "a recording writes into it";
    cam->bRecording = 0;
}

TEST_F(DiskGuard, LeavesAloneWhatItMustNotTouch)
{
    MakeDay(Day("Schedule", "2024", "5", "3"));
    struct Case {
        const char* what;
        int onOff, storageScheme;
        bool measurable;
    } cases[] = {
        {"a stop-when-full strategy", 1, 0, true},
        {"a strategy switched off", 0, 1, true},
        {"a path that cannot be measured", 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scheme->OnOff = c.onOff;
        scheme->StorageScheme = c.storageScheme;
        if (c.measurable)
            SpaceGrowsAsDaysGo(1 * GiB);
        else
            SetStorageProbe([](const std::string&) { return StorageProbe{}; });
        guard.RunCycle();
        EXPECT_TRUE(fs::exists(Day("Schedule", "2024", "5", "3") + "/120000-vv1.avi"));
    }
    // A switched-off strategy's folders are no candidates for another strategy on the same disk.
    DevInfoRecord& other = env.AddCamera("Other", "10.0.0.2");
    env.AddScheme("Second", 0, {RecordTestEnv::Seg(1, 8, "00:00:00", "23:59:59")}, {&other}, {root});
    scheme->OnOff = 0;
    scheme->StorageScheme = 1;
    SpaceGrowsAsDaysGo(1 * GiB);
    guard.RunCycle();
    EXPECT_TRUE(fs::exists(Day("Schedule", "2024", "5", "3") + "/120000-vv1.avi"));
}

TEST_F(DiskGuard, DistinctFileSystemsCountOnce)
{
    // Three paths on one file system count its free space once: 3 x 8 GiB would be enough, 8 is not.
    const std::string a = root + "/a", b = root + "/b", c = root + "/c";
    CopyText(scheme->StoragePath1, a);
    CopyText(scheme->StoragePath2, b);
    CopyText(scheme->StoragePath3, c);
    MakeDay(a + "/Record/Cam/Local/Schedule/2024/5/3");
    SetStorageProbe([](const std::string&) { return StorageProbe{true, 42, 8 * GiB}; });
    guard.RunCycle();
    EXPECT_FALSE(fs::exists(a + "/Record/Cam/Local/Schedule/2024/5/3"));
    // On three file systems 3 x 8 GiB are 24: nothing goes.
    MakeDay(b + "/Record/Cam/Local/Schedule/2024/5/4");
    SetStorageProbe([&](const std::string& p) {
        return StorageProbe{true, p.compare(0, a.size(), a) == 0 ? 1u : p.compare(0, b.size(), b) == 0 ? 2u : 3u, 8 * GiB};
    });
    guard.RunCycle();
    EXPECT_TRUE(fs::exists(b + "/Record/Cam/Local/Schedule/2024/5/4"));
}
