#include "app/MemoryGuard.h"

#include "app/Globals.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

namespace {

// Maps `mb` megabytes populated at once, so they are resident; unmapped at the end of the scope.
class Resident {
public:
    explicit Resident(size_t mb) : m_size(mb << 20)
    {
        m_p = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    }
    ~Resident()
    {
        if (m_p != MAP_FAILED)
            munmap(m_p, m_size);
    }
    bool Ok() const { return m_p != MAP_FAILED; }

private:
    size_t m_size;
    void* m_p;
};

struct MainWindowStandIn {
    explicit MainWindowStandIn(void* p) { g_pMainDlg = static_cast<COrvaneDlg*>(p); }
    ~MainWindowStandIn() { g_pMainDlg = nullptr; }
};

TEST(MemoryGuard, MeasuresTheResidentSetOfThisProcess)
{
    int window = 0;
    EXPECT_EQ(g_MemoryGuard.GetUsedMB(nullptr), 0.0f);
    float before = g_MemoryGuard.GetUsedMB(&window);
    EXPECT_GT(before, 1.0f);
    Resident block(64);
    ASSERT_TRUE(block.Ok());
    float after = g_MemoryGuard.GetUsedMB(&window);
    EXPECT_GT(after - before, 60.0f);
    EXPECT_LT(after - before, 80.0f);
}

TEST(MemoryGuard, LimitAppliesOnlyOnceTheMainWindowExists)
{
    ASSERT_EQ(g_pMainDlg, nullptr);
    int window = 0;
    EXPECT_FALSE(IsMemoryOverLimit());
    {
        MainWindowStandIn main(&window);
        EXPECT_FALSE(IsMemoryOverLimit()); // a test process is far below 1200 MB
    }
    float used = g_MemoryGuard.GetUsedMB(&window);
    Resident block(static_cast<size_t>(kMemoryLimitMB - used) + 16);
    ASSERT_TRUE(block.Ok());
    ASSERT_GE(g_MemoryGuard.GetUsedMB(&window), kMemoryLimitMB);
    EXPECT_FALSE(IsMemoryOverLimit()); // whatever the memory use, without a main window
    MainWindowStandIn main(&window);
    EXPECT_TRUE(IsMemoryOverLimit());
}

} // namespace
