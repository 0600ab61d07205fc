// Bring-up of the device records: shared objects, stream objects for every record, login-only
// P2P streams, command-channel logins by kind and login mode, one login per DVS encoder, and the
// P2P online check that ends by asking the main window to rebuild its trees.
#include "../components/devlink_fixture.h"
#include "support/TestSupport.h"

#include "app/Globals.h"
#include "app/Settings.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkEvents.h"
#include "devices/DevLinkObjects.h"
#include "devices/DevTree.h"
#include "devices/OnvifProbe.h"
#include "liveview/RtspEvents.h"
#include "platform/Text.h"

namespace {

DevInfoRecord& Add(int type, const char* id, const char* addr, int channel = 0)
{
    DevInfoRecord r;
    r.DevType = type;
    CopyText(r.DevId, id);
    CopyText(r.DevName, id);
    CopyText(r.IPAddr, addr);
    CopyText(r.LoginName, "admin");
    CopyText(r.LoginPsw, "pw");
    CopyText(r.p2pSvr, "p2p.example");
    r.PtzPort = 1;
    r.CurNVRChannel = channel;
    g_lstDevInfo.push_back(r);
    return g_lstDevInfo.back();
}

class RefreshTarget : public CWnd {
public:
    RefreshTarget()
    {
        MapMessage(WM_REFRESH_TREE, [this](WPARAM, LPARAM) {
            ++refreshes;
            return 0;
        });
    }
    int refreshes = 0;
};

class DevTreeBringUp : public ::testing::Test {
protected:
    void TearDown() override
    {
        CDevTree::GetInstance()->StopP2pPoll();
        CDevTree::GetInstance()->SetMainWindow(0);
        LoginType = 0;
        if (g_pDevLinkCtrl) {
            g_pDevLinkCtrl->DevLinkReleaseAll();
            g_pDevLinkCtrl->Unadvise(g_pDevLinkEvents);
        }
        for (auto& r : g_lstDevInfo) {
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent1);
            g_pStreamFetchCtrl->Unadvise(r.pRtspEvent2);
            delete r.pRtspEvent1;
            delete r.pRtspEvent2;
        }
        g_lstDevInfo.clear();
        ClearOnvifProbes();
        delete g_pDevLinkCtrl;
        delete g_pDevLinkEvents;
        delete g_pStreamFetchCtrl;
        g_pDevLinkCtrl = nullptr;
        g_pDevLinkEvents = nullptr;
        g_pStreamFetchCtrl = nullptr;
    }
    TempAppFolder folder;
};

TEST_F(DevTreeBringUp, EmptyListStillCreatesTheSharedObjects)
{
    EXPECT_EQ(CDevTree::GetInstance()->Init(), 0);
    EXPECT_NE(g_pDevLinkCtrl, nullptr);
    EXPECT_NE(g_pDevLinkEvents, nullptr);
    EXPECT_NE(g_pStreamFetchCtrl, nullptr);
    EXPECT_TRUE(CDevTree::GetInstance()->m_lstP2pPoll.empty());
    // A second start keeps the objects it finds.
    CDevLinkCtrl* ctrl = g_pDevLinkCtrl;
    CDevTree::GetInstance()->Init();
    EXPECT_EQ(g_pDevLinkCtrl, ctrl);
}

TEST_F(DevTreeBringUp, LoginsByKindAndOneLoginPerEncoder)
{
    Add(1, "ipc", "127.0.0.31");
    Add(0, "dvs-a1", "127.0.0.32");
    Add(0, "dvs-a2", "127.0.0.32");
    Add(0, "dvs-a3", "127.0.0.32");
    Add(0, "dvs-b", "127.0.0.33");
    Add(0, "dvs-a4", "127.0.0.32");
    Add(2, "decoder", "127.0.0.34");
    Add(1, "onvif", "127.0.0.35").OnvifDev = 1;
    Add(1, "p2p-ipc", "127.0.0.36").UseP2P = 1;
    CDevTree::GetInstance()->Init();
    auto id = [](const char* name) {
        for (auto& r : g_lstDevInfo)
            if (std::strcmp(r.DevId, name) == 0)
                return r.lDevLinkId;
        return -100;
    };
    EXPECT_GT(id("ipc"), 0);
    EXPECT_GT(id("decoder"), 0);
    EXPECT_GT(id("dvs-a1"), 0);
    EXPECT_EQ(id("dvs-a2"), 0);
    EXPECT_EQ(id("dvs-a3"), 0);
    EXPECT_GT(id("dvs-b"), 0);
    // Another encoder stood between: the address logs in again (and shares the open session).
    EXPECT_EQ(id("dvs-a4"), id("dvs-a1"));
    EXPECT_EQ(id("onvif"), 0);
    EXPECT_EQ(id("p2p-ipc"), 0);
    // The ONVIF record is registered for probing, and its stream objects take ONVIF picture sizes.
    for (auto& r : g_lstDevInfo) {
        const int onvif = r.OnvifDev == 1 ? 1 : 0;
        EXPECT_EQ(r.pRtspEvent1->m_bOnvifDevice, onvif) << r.DevId;
        EXPECT_EQ(r.pRtspEvent2->m_bOnvifDevice, onvif) << r.DevId;
    }
    ASSERT_EQ(g_vecOnvifProbe.size(), 1u);
    EXPECT_EQ(g_vecOnvifProbe[0]->nState, -10);
    for (auto& r : g_lstDevInfo) {
        EXPECT_NE(r.pRtspEvent1, nullptr);
        EXPECT_NE(r.pRtspEvent2, nullptr);
        EXPECT_NE(r.pRtspEvent1, r.pRtspEvent2);
    }
    ASSERT_EQ(CDevTree::GetInstance()->m_lstP2pPoll.size(), 1u);
}

TEST_F(DevTreeBringUp, CloudLoginOpensOnlyLoginStreams)
{
    LoginType = 1;
    Add(1, "ipc", "127.0.0.31").UseP2P = 1;
    Add(4, "nvr", "127.0.0.32").nPltDev = 1;
    Add(4, "nvr", "127.0.0.32", 1).nPltDev = 1;
    Add(1, "plain", "127.0.0.33");
    Add(1, "onvif", "127.0.0.34").OnvifDev = 1;
    CDevTree::GetInstance()->Init();
    EXPECT_TRUE(g_vecOnvifProbe.empty()) << "no ONVIF probing under a cloud login";
    auto it = g_lstDevInfo.begin();
    EXPECT_NE(it->lLoginStreamId, 0);
    EXPECT_NE((++it)->lLoginStreamId, 0);
    EXPECT_EQ((++it)->lLoginStreamId, 0);  // an NVR channel opens no stream of its own
    EXPECT_EQ((++it)->lLoginStreamId, 0);
    for (auto& r : g_lstDevInfo) {
        EXPECT_EQ(r.lDevLinkId, 0) << r.DevId;
        EXPECT_NE(r.pRtspEvent1, nullptr);
    }
    EXPECT_TRUE(CDevTree::GetInstance()->m_lstP2pPoll.empty());
}

TEST_F(DevTreeBringUp, TooLongP2pAddressOpensNoStream)
{
    LoginType = 1;
    DevInfoRecord& r = Add(1, "ipc", "127.0.0.31");
    r.UseP2P = 1;
    std::string list(300, 'x');
    CopyText(r.p2pSvrList, list);
    CDevTree::GetInstance()->Init();
    EXPECT_EQ(g_lstDevInfo.front().lLoginStreamId, 0);
}

TEST_F(DevTreeBringUp, P2pOnlineCheckEndsWithATreeRebuild)
{
    RefreshTarget target;
    CDevTree::GetInstance()->SetMainWindow(target.GetSafeHwnd());
    DevInfoRecord& r = Add(4, "nvr", "127.0.0.31");
    r.UseP2P = 1;
    CopyText(r.DevDomainName, "nvr.cloud.example");
    Add(4, "nvr", "127.0.0.31", 1).UseP2P = 1;
    CDevTree::GetInstance()->Init();
    // The poll thread owns its list while it runs (a look at it from here would race with it):
    // the rebuild shows that the check ran.
    ASSERT_TRUE(WaitFor([&] { return target.refreshes == 1; }, 6000));
    EXPECT_TRUE(CDevTree::GetInstance()->m_lstP2pPoll.empty());
    // The cloud server's name does not resolve: the states stay as they were.
    for (auto& rec : g_lstDevInfo)
        EXPECT_EQ(rec.Online, 0);
}

} // namespace
