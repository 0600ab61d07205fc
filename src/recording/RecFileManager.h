// The disk-space guard: every 5 seconds, for each switched-on strategy that deletes the oldest
// recordings when full, it measures the file systems of its storage paths and, while they have
// less than 20 GiB free together, deletes whole record days, oldest first, from the record trees
// of every such strategy on those file systems. It copies what it needs under g_csGlobalLists and
// deletes without it, so recording never waits for a deletion; it never deletes today's day
// folder or one that a recording writes into.
#pragma once

#include "recording/RecordWorker.h"
#include "recording/RepeatedLog.h"
#include "recording/StorageSpace.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CRecFileManager : public CRecordWorker {
public:
    static constexpr int kCycleMs = 5000;
    static constexpr uint64_t kMinFreeBytes = 20 * kGiB;
    // No day found.
    static constexpr int64_t kNoDay = INT64_MAX;

    // What the guard reads of one strategy, copied under the lock.
    struct SchemeCopy {
        std::string name;
        int nOnOff = 0;
        int nStorageScheme = 0;
        std::string paths[3];
        std::vector<std::string> devFolders;   // record folder names of its cameras
    };

    CRecFileManager();
    ~CRecFileManager() override;

    int StartRecFileThread();
    void StopRecFileThread();
    uint32_t Run() override;

    // One cycle as the thread makes it (tests call it directly).
    void RunCycle();

    // The oldest record day (day number since 1970-01-01) under one root of one strategy, lowering
    // `day`; 0 when the root is empty, else 1. Empty year and month folders are removed on the way.
    int FindOldestRecDay(const SchemeCopy& T, int64_t& day, const std::string& root);
    // Deletes that day of every camera of the strategy under one root; missing folders are
    // skipped silently, folders in `busy` are kept.
    void DeleteRecDay(const SchemeCopy& T, int64_t day, const std::string& root, const std::set<std::string>& busy);
    // Empties a folder recursively and removes it unless bKeep; false when something stayed.
    bool DeleteFolder(const std::string& folder, bool bKeep);

    // The strategies as the guard sees them now.
    static std::vector<SchemeCopy> CopySchemes();
    // The day folders that recordings write into now (normalised texts).
    static std::set<std::string> BusyFolders();

    uint64_t CycleCount() const { return m_nCycles.load(); }

private:
    struct Root {
        size_t scheme;
        std::string path;
    };
    void HandleScheme(const std::vector<SchemeCopy>& all, size_t s);

    CRepeatedLog m_log;
    std::atomic<uint64_t> m_nCycles{0};
};
