// Log lines that a worker would repeat on every pass (a camera that cannot be opened, a path that
// is full): the first one is written, the same text again is only counted, and at most once a
// minute the line is written once more with the count of the repeats since the last one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class CRepeatedLog {
public:
    // Writes or counts one line; the same level and text count as the same line.
    void Write(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Lines counted but not written yet (tests).
    int Pending(const std::string& text) const;

    static constexpr uint64_t kIntervalMs = 60000;

private:
    struct Entry {
        uint64_t lastWriteMs = 0;
        uint64_t lastSeenMs = 0;
        int repeats = 0;
    };
    mutable std::mutex m_mtx;
    std::unordered_map<std::string, Entry> m_lines;
    uint64_t m_lastPruneMs = 0;
};
