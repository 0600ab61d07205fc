// What the record strategy page decides, apart from its widgets: the form's checks, reading the
// form into a strategy record, the conflict test between strategies, the default strategy and its
// storage roots, and stopping the recordings of a strategy that is changed or deleted. The page
// fills a RecStrategyForm from its controls and shows what these operations answer.
#pragma once

#include "app/DevInfoRecord.h"
#include "app/RecSchemeInfo.h"

#include <QString>
#include <memory>
#include <string>
#include <vector>

// One of the seven time rows of the page.
struct RecTimeRow {
    int bTicked = 0;
    int nDayIndex = 0;   // 0 Sunday .. 6 Saturday, 7 every day
    int nStart = 0;      // seconds after midnight
    int nEnd = 86399;
};

// The page's form, as its controls hold it.
struct RecStrategyForm {
    std::string name;                // edit 1048
    std::string paths[3];            // edits 1050..1052
    int nStorageScheme = 1;          // list 1114
    int nStartType = 0;              // list 1118
    int nOnOff = 0;                  // list 1115
    int nRecStreamType = 1;          // list 1116
    int bRecAudio = 0;               // check box 1202
    int nFileMinutes = 30;           // list 1296
    int nPreRecTime = 5;             // list 1286
    std::string detRecTime = "60";   // edit 1055 (digits)
    RecTimeRow rows[7];
    // The cameras of the strategy's device list, in list order: (DevName, DevId).
    std::vector<std::pair<std::string, std::string>> devices;
};

// Why the page refuses an action: a string number and the text to show.
struct RecRefusal {
    int nString = 0;   // 0: no refusal
    QString text;
    bool Refused() const { return nString != 0; }
};

class CRecStrategyModel {
public:
    // The name of the default strategy (string 775).
    static std::string DefaultSchemeName();
    // A camera the strategies may record: not a decoder (2, 5), not an NVR's own record.
    static bool IsRecordable(const DevInfoRecord& dev);

    // The field checks of Add, in the page's order (787, 788, 789, 790), and texts too long for
    // their file fields.
    static RecRefusal CheckAdd(const RecStrategyForm& form);
    // The field checks of Modify (778, 779, 797, 781, 782, 780); `current` is the shown strategy.
    static RecRefusal CheckModify(const RecStrategyForm& form, const RecSchemeInfo* current);
    // Reads the form into a new strategy: the time rows (a row that starts after it ends, no row
    // ticked), the cameras (copies of their live records) and the conflict test against every
    // other strategy (those named szSkipName are the one being changed). Null with the refusal.
    static std::unique_ptr<RecSchemeInfo> ReadForm(const RecStrategyForm& form, const char* szSkipName, RecRefusal& refusal);
    // -1 when a segment of `a` meets one of `b` on a common day, else 0.
    static int IsRecTimeConflict(const RecSchemeInfo& a, const RecSchemeInfo& b);
    // The form that shows a strategy (what ShowRecScheme puts into the controls).
    static void FormFromScheme(const RecSchemeInfo& scheme, RecStrategyForm& form);

    // Storage roots of the default strategy: mount points of local disk file systems other than
    // "/" that this program may write and that have 5 GiB free, in mount-table order, at most
    // three; when none qualifies, the program folder (its "Record" tree) when it has 5 GiB.
    static std::vector<std::string> DefaultStorageRoots(const std::string& mountTable, const std::string& appFolder);
    static std::vector<std::string> DefaultStorageRoots();
    // The default strategy: every recordable camera, every day 00:00:00 to 23:59:59, off.
    static std::unique_ptr<RecSchemeInfo> MakeDefaultScheme(const std::vector<std::string>& roots);

    // Stops the recordings that run under the strategy (matched by name, DevName and DevId);
    // their pulls go unless a window, the alarm pop-up, a relay client or a manual recording
    // still uses them. bModify: the alarm flags are cleared too. Called with g_csGlobalLists held.
    static void StopSchemeRecordings(const RecSchemeInfo& scheme, bool bModify);

    // 1 when the storage path has at least 5 GiB that this program may write.
    static int HasFreeSpace(const std::string& path);
    // True when two storage path texts name one folder.
    static bool SameFolder(const std::string& a, const std::string& b);
};
