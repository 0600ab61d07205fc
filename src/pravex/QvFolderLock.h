// QV's single-instance lock of the program folder, as Pravex sees it: a running QV holds the
// files Pravex writes and would save over them at its exit, so Pravex writes only while it holds
// that lock itself.
#pragma once

class CQvFolderLock {
public:
    CQvFolderLock() = default;
    ~CQvFolderLock();   // gives the lock back
    CQvFolderLock(const CQvFolderLock&) = delete;
    CQvFolderLock& operator=(const CQvFolderLock&) = delete;

    // True when a running QV holds the program folder. Creates nothing.
    static bool IsQvRunning();
    // Takes the lock, so that no QV starts while the files are written; false when QV runs. A
    // folder where the lock file cannot be made counts as free (the writers then report).
    bool Take();

private:
    int m_fd = -1;
};
