// The record tree's names, folder creation, the wall clock's calendar and where a time segment
// stands at a moment: the rules every part of local recording shares.
#include "app/RecSchemeInfo.h"
#include "platform/Text.h"
#include "platform/WallClock.h"
#include "recording/RecSchemeManager.h"
#include "recording/RecordFolders.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Fills only the type, id and name, the three fields the folder-name table varies.
DevInfoRecord Dev(int type, const char* id, const char* name)
{
    DevInfoRecord d;
    d.DevType = type;
    CopyText(d.DevId, id);
    CopyText(d.DevName, name);
    return d;
}

// Starts from a value-initialized RecTime with TimeDuration 1, so a segment differs only in its
// day and its two times. A text that ParseTimeOfDay cannot read is passed on as it comes back, and
// the last case of the segment table shows what GetSegmentState makes of it.
RecTime Seg(int day, const char* start, const char* end)
{
    RecTime t{};
    t.TimeDuration = 1;
    t.DayOfWeek = day;
    t.StartTime = ParseTimeOfDay(start);
    t.EndTime = ParseTimeOfDay(end);
    return t;
}

// Seconds since midnight, e.g. Sec(13, 14, 15) = 46800 + 840 + 15 = 47655.
int Sec(int h, int m, int s) { return h * 3600 + m * 60 + s; }

} // namespace

// Type 4 gets the device id in front of the name ("N7-Door"). A '/' becomes '_' while dots stay
// ("../up" gives ".._up"), and a name that is exactly ".." becomes "_".
TEST(RecordFolders, DeviceTypeAndDayFolders)
{
    struct Case {
        DevInfoRecord dev;
        const char* folder;
    } cases[] = {
        {Dev(1, "192.168.1.10", "Cam1"), "Cam1"},
        {Dev(4, "N7", "Door"), "N7-Door"},                  // NVR channels repeat names
        {Dev(0, "D1", "../up"), ".._up"},                    // never a separator or a parent
        {Dev(1, "x", "a/b"), "a_b"},
        {Dev(1, "x", ".."), "_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordFolderName(c.dev), c.folder) << c.dev.DevName;
    EXPECT_STREQ(RecordTypeFolder(0), "Schedule");
    EXPECT_STREQ(RecordTypeFolder(1), "Motion");
    EXPECT_STREQ(RecordTypeFolder(2), "IO");
    // Only types 0 to 2 have a folder; type 3 gets nullptr rather than a text.
    EXPECT_EQ(RecordTypeFolder(3), nullptr);
    // Numbers without leading zeros; a storage path with or without its trailing separator.
    EXPECT_EQ(RecordDayFolder("/srv/rec", "Cam1", "Schedule", 2024, 5, 3), "/srv/rec/Record/Cam1/Local/Schedule/2024/5/3/");
    EXPECT_EQ(RecordDayFolder("/srv/rec/", "N7-Door", "IO", 2024, 12, 31), "/srv/rec/Record/N7-Door/Local/IO/2024/12/31/");
    EXPECT_EQ(RecordDayFolder("/", "C", "Motion", 2024, 1, 9), "/Record/C/Local/Motion/2024/1/9/");
    // An empty storage path yields an empty result, not a path under "/Record".
    EXPECT_EQ(RecordDayFolder("", "C", "Motion", 2024, 1, 9), "");
}

TEST(RecordFolders, CreateDirTreeMakesEveryMissingParent)
{
    TempAppFolder tmp;
    const std::string base = tmp.Path() + "A";
    // A trailing separator is accepted, and every missing level from A down to C is made.
    EXPECT_TRUE(CreateDirTree((base + "/B/C/").c_str()));
    EXPECT_TRUE(IsFolderExist((base + "/B/C").c_str()));
    EXPECT_TRUE(CreateDirTree((base + "/B").c_str())) << "an existing folder";
    EXPECT_FALSE(CreateDirTree("E")) << "a one-letter text";
    EXPECT_FALSE(CreateDirTree(""));
    EXPECT_FALSE(CreateDirTree(nullptr));
    // A file in the way is no folder.
    WriteAll(base + "/file", "x");
    // A regular file in the middle of the path makes creation fail, and IsFolderExist is false for
    // a file.
    EXPECT_FALSE(CreateDirTree((base + "/file/D").c_str()));
    EXPECT_FALSE(IsFolderExist((base + "/file").c_str()));
}

TEST(WallClock, CalendarAndSetMoments)
{
    struct Case {
        int y, m, d, dow;
    } days[] = {{2024, 5, 3, 6}, {2024, 2, 29, 5}, {2000, 1, 1, 7}, {1970, 1, 1, 5}, {2024, 12, 31, 3}};
    for (const Case& c : days) {
        // A round trip through ToCivil and FromCivil must give back the same date and the same
        // time of day.
        const WallTime w = WallClock::FromCivil(WallClock::ToCivil(c.y, c.m, c.d, 13, 14, 15));
        EXPECT_EQ(w.nYear, c.y);
        EXPECT_EQ(w.nMonth, c.m);
        EXPECT_EQ(w.nDay, c.d);
        EXPECT_EQ(w.nDayOfWeek, c.dow) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(w.SecondsOfDay(), Sec(13, 14, 15));
    }
    EXPECT_TRUE(WallClock::IsValidDate(2024, 2, 29));
    // The leap-year rule: 2024 has a February 29, 2023 does not.
    EXPECT_FALSE(WallClock::IsValidDate(2023, 2, 29));
    EXPECT_FALSE(WallClock::IsValidDate(2024, 2, 30));
    EXPECT_FALSE(WallClock::IsValidDate(2024, 13, 1));

    // With false the clock stands still, so Now returns exactly the set moment.
    WallClock::Set(2024, 5, 6, 23, 59, 59, false);
    WallTime w = WallClock::Now();
    EXPECT_EQ(w.nDay, 6);
    EXPECT_EQ(w.SecondsOfDay(), Sec(23, 59, 59));
    // Day number plus one crosses midnight, from the 6th to the 7th.
    EXPECT_EQ(WallClock::FromDayNumber(w.DayNumber() + 1).nDay, 7);
    // A running clock goes on from the moment it was set to.
    WallClock::Set(2024, 5, 6, 23, 59, 59, true);
    // 1.1 s after 23:59:59 the running clock is past midnight, on Tuesday 2024-05-07, weekday 3.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    w = WallClock::Now();
    EXPECT_EQ(w.nDay, 7);
    EXPECT_EQ(w.nDayOfWeek, 3);
    // Later tests read the real clock again.
    WallClock::Reset();
}

TEST(SegmentState, BoundsWeekdaysAndMidnight)
{
    struct Case {
        RecTime seg;
        int dow, t;
        SegmentState want;
    } cases[] = {
        // 08:00:00 to 10:00:00 on Mondays: strict bounds.
        {Seg(2, "08:00:00", "10:00:00"), 2, Sec(8, 0, 0), SEG_BEFORE},
        {Seg(2, "08:00:00", "10:00:00"), 2, Sec(8, 0, 1), SEG_COVERS},
        {Seg(2, "08:00:00", "10:00:00"), 2, Sec(9, 59, 59), SEG_COVERS},
        {Seg(2, "08:00:00", "10:00:00"), 2, Sec(10, 0, 0), SEG_AFTER},
        {Seg(2, "08:00:00", "10:00:00"), 2, Sec(23, 59, 59), SEG_AFTER},
        {Seg(2, "08:00:00", "10:00:00"), 3, Sec(9, 0, 0), SEG_NOT_TODAY},
        // Every day, and through midnight.
        {Seg(8, "08:00:00", "10:00:00"), 5, Sec(9, 0, 0), SEG_COVERS},
        {Seg(8, "00:00:00", "23:59:59"), 1, Sec(0, 0, 0), SEG_COVERS},
        {Seg(8, "00:00:00", "23:59:59"), 7, Sec(23, 59, 59), SEG_COVERS},
        {Seg(8, "00:00:00", "12:00:00"), 7, Sec(12, 0, 0), SEG_AFTER},
        {Seg(8, "12:00:00", "23:59:59"), 7, Sec(12, 0, 0), SEG_BEFORE},
        // A segment of one instant covers nothing; a time that did not parse neither.
        {Seg(8, "09:00:00", "09:00:00"), 2, Sec(9, 0, 0), SEG_AFTER},
        {Seg(8, "9:xx", "10:00:00"), 2, Sec(9, 30, 0), SEG_NOT_TODAY},
    };
    // A time equal to the start counts as before and one equal to the end as after; 08:00:00 to
    // 10:00:00 covers 08:00:01 to 09:59:59 only. Day 8 matches any weekday, and a segment from
    // 00:00:00 to 23:59:59 still covers both of its ends.
    for (const Case& c : cases)
        EXPECT_EQ(GetSegmentState(c.seg, c.dow, c.t), c.want) << "day " << c.dow << " t " << c.t;
}
