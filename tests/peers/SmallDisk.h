// A full disk for a test, without touching the machine's: the test runs again in a child process
// with a private mount namespace, where a small tmpfs is mounted on a folder of its own.
//
//   if (!OnSmallDisk()) {
//       ChildResult r = RunOnSmallDisk(512);   // this test, in the child, on a 512 KiB disk
//       ...check r...
//       return;
//   }
//   std::string folder = SmallDiskFolder();    // the child: the mounted folder
#pragma once

#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

inline bool OnSmallDisk() { return std::getenv("QV_TEST_SMALL_DISK_KB") != nullptr; }

// The parent: runs the current test in the child; exit code 0 when it passed. An output without
// a test run means the namespace could not be made (kept in `output`).
inline ChildResult RunOnSmallDisk(int sizeKb, int timeoutMs = 240000)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return ChildResult{};
    return RunChild("/usr/bin/unshare", {"-m", "--propagation", "private", std::string(self, size_t(n)), filter},
                    {"QV_TEST_SMALL_DISK_KB=" + std::to_string(sizeKb)}, timeoutMs);
}

inline bool SmallDiskRan(const ChildResult& r) { return r.output.find("[ RUN      ]") != std::string::npos; }

// The child: a fresh folder with the small tmpfs on it (trailing '/'), taken away again when
// the child ends; empty on failure.
inline std::string SmallDiskFolder()
{
    struct Disk {
        std::string path;
        ~Disk()
        {
            if (!path.empty()) {
                umount2(path.c_str(), MNT_DETACH);
                rmdir(path.c_str());
            }
        }
    };
    static Disk disk;
    char tmpl[] = "/tmp/qv-small-disk-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    std::string opts = std::string("size=") + std::getenv("QV_TEST_SMALL_DISK_KB") + "k";
    if (mount("tmpfs", tmpl, "tmpfs", 0, opts.c_str()) != 0) {
        rmdir(tmpl);
        return "";
    }
    disk.path = tmpl;
    return disk.path + "/";
}
