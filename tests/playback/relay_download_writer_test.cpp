// The relayed download's writer saves its copy under a free name and never replaces what the
// download folder holds, also a name taken between its look for a free name and its rename.
#include "playback/RelayDownloadWriter.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

namespace {

namespace fs = std::filesystem;

// Saves one download of `bytes` as "N" in `folder` and returns what the writer reported.
std::optional<CRelayDownloadWriter::Result> SaveOne(const std::string& folder, const std::string& bytes)
{
    std::mutex mu;
    std::condition_variable cv;
    std::optional<CRelayDownloadWriter::Result> got;
    {
        CRelayDownloadWriter writer([&](const CRelayDownloadWriter::Result& r) {
            std::lock_guard<std::mutex> lock(mu);
            got = r;
            cv.notify_all();
        });
        writer.Begin(1, folder, "N");
        EXPECT_TRUE(writer.Write(1, 0, std::vector<unsigned char>(bytes.begin(), bytes.end())));
        writer.Finish(1, bytes.size());
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.has_value(); });
    }
    CRelayDownloadWriter::EndedWriters()->Wait();
    return got;
}

} // namespace

TEST(RelayDownloadWriter, TheCopyNeverReplacesANameTheFolderHolds)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/Remotion/";
    fs::create_directories(folder);
    // "N.avi" is a link to nowhere: a look for the file behind the name finds none, as when a file
    // appears between the look and the rename. The name is taken all the same.
    fs::create_symlink(folder + "gone.avi", folder + "N.avi");
    WriteAll(folder + "N(1).avi", "kept");

    const auto r = SaveOne(folder, "12345678");
    ASSERT_TRUE(r.has_value()) << "the writer never reported";
    EXPECT_EQ(r->outcome, CRelayDownloadWriter::Outcome::Saved);
    EXPECT_EQ(r->strFile, folder + "N(2).avi");
    EXPECT_EQ(ReadAll(folder + "N(2).avi"), "12345678");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder + "N.avi"))) << "the link was replaced";
    EXPECT_EQ(ReadAll(folder + "N(1).avi"), "kept");
    EXPECT_FALSE(fs::exists(folder + "N.tmp"));
}
