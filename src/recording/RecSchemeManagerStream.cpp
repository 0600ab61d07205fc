// Record stream opening: a camera that is to be recorded but whose wanted stream is not pulled
// yet gets it opened on a free stream object of its live record, for recording only.
#include "recording/RecSchemeManager.h"

#include "app/Globals.h"
#include "app/Log.h"
#include "app/NetHelpers.h"
#include "app/Settings.h"
#include "components/onvifagent/OnvifAgent.h"
#include "components/streamfetch/StreamFetchCtrl.h"
#include "devices/DevLinkObjects.h"
#include "liveview/RtspEvents.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Longest stream address that BuildRecordAddress accepts; a longer one makes it return false.
constexpr size_t kMaxAddress = 255;
// Longest NAT stream name accepted: "mpeg4cif" has 8 characters and fits, and after the "h264-"
// prefix a Resolution of up to 4 characters fits.
constexpr size_t kMaxNatName = 9;
// A camera that did not tell its stream addresses is asked again after this pause, and a pass
// asks at most this many cameras, so a pass never waits long on cameras.
constexpr uint64_t kOnvifRetryMs = 30000;
constexpr size_t kOnvifFetchesPerPass = 8;

// printf-style formatting into a 4096-byte buffer; vsnprintf cuts longer output to 4095
// characters, which then fails the address length check anyway.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

} // namespace

bool CRecSchemeManager::BuildRecordAddress(const DevInfoRecord& L, int T, std::string& url, std::string& nat)
{
    url.clear();
    nat.clear();
    const char* A = L.IPAddr;
    const int P = L.VideoPort;
    const bool main = T == 1;
    const bool resCif = std::strcmp(L.Resolution, "cif") == 0;
    switch (L.DevType) {
    case 1:
        switch (L.VisitMod) {
        case 0: url = Format(main ? "rtsp://%s:%d/mpeg4" : "rtsp://%s:%d/mpeg4cif", A, P); break;
        case 1: url = Format(main ? "kmd://%s:%d/mpeg4" : "kmd://%s:%d/mpeg4cif", A, P); break;
        case 2: nat = main ? "mpeg4" : "mpeg4cif"; break;
        case 3:
            url = Format(main ? "p2p://%s@%s/mpeg4#%s" : "p2p://%s@%s/mpeg4cif#%s", L.DevId, L.p2pSvr, L.p2pSvrList);
            break;
        default: break;
        }
        break;
    // DevType 4 appends its CurNVRChannel; e.g. the cif stream of channel 3 over kmd ends in
    // "/mpeg4cif-3".
    case 4:
        if (L.VisitMod == 3)
            url = Format(main ? "p2p://%s@%s/mpeg4#%s-%d" : "p2p://%s@%s/mpeg4cif#%s-%d", L.DevId, L.p2pSvr, L.p2pSvrList,
                         L.CurNVRChannel);
        else
            url = Format("kmd://%s:%d/mpeg4%s-%d", A, P, main ? "" : "cif", L.CurNVRChannel);
        break;
    case 0:
        // A video server's channel is named by its Resolution, whatever stream is asked for.
        switch (L.VisitMod) {
        case 0: url = resCif ? Format("rtsp://%s:%d/h264cif", A, P) : Format("rtsp://%s:%d/h264-%s", A, P, L.Resolution); break;
        case 1: url = resCif ? Format("kmd://%s:%d/h264cif", A, P) : Format("kmd://%s:%d/h264-%s", A, P, L.Resolution); break;
        case 2: nat = resCif ? std::string("h264cif") : Format("h264-%s", L.Resolution); break;
        default: break;
        }
        break;
    default: break;
    }
    return url.size() <= kMaxAddress && nat.size() <= kMaxNatName;
}

// Returns -1 when R is null or when, with login-server selection on, a NAT-mode device has no
// DevSN. Returns 0 when nothing can be tried: no live record, device offline, an event object
// missing, ONVIF address not known yet, address too long, or both slots busy. Otherwise it returns
// the slot number 1 or 2 it used, even when opening the stream failed.
int CRecSchemeManager::AddRecordStream(DevInfoRecord* R, int T, int P, int A)
{
    if (!R) {
        WriteLog(-2, "CRecSchemeManager Action AddWatch refused. decive info is NULL");
        return -1;
    }
    if (g_bSelectLoginServer && R->DevSN[0] == 0 && R->VisitMod == 2)
        return -1;
    // The live record of the channel: streams, address and login always come from it.
    DevInfoRecord* L = nullptr;
    for (DevInfoRecord& d : g_lstDevInfo) {
        if (std::strcmp(d.DevName, R->DevName) != 0 || std::strcmp(d.DevId, R->DevId) != 0)
            continue;
        if (d.DevType == 4 && d.CurNVRChannel != R->CurNVRChannel)
            continue;
        L = &d;
        break;
    }
    if (!L || L->Online == 0 || !L->pRtspEvent1 || !L->pRtspEvent2)
        return 0;

    std::string url, natName;
    const bool fits = BuildRecordAddress(*L, T, url, natName);
    OnvifStreamEntry entry{};
    // Only an ONVIF camera reached over rtsp takes its address from the camera rather than from
    // the built URL, so fits is not checked for it.
    const bool onvif = L->DevType == 1 && L->VisitMod == 0 && L->OnvifDev == 1;
    if (onvif) {
        OnvifStreamInfo si{};
        // Index 0 when T is 1, otherwise index 1.
        GetOnvifStreamUri(&L->OnvifInfo, T == 1 ? 0 : 1, &si);
        if (L->OnvifInfo.nStreamCount <= 0 || si.szStreamUri[0] == 0) {
            // The camera is asked after the pass, without the lock.
            const std::string key = RecChannelKey(*L);
            const uint64_t now = Clock::NowMs();
            auto it = m_onvifNextTry.find(key);
            // A camera is queued on its first miss or once its retry time has passed, and only
            // while fewer than 8 are queued; e.g. queued at 1000 ms, it is queued again no sooner
            // than 31000 ms. A camera passed over because the queue is full keeps its old time and
            // is taken on a later pass.
            if ((it == m_onvifNextTry.end() || now >= it->second) && m_onvifFetches.size() < kOnvifFetchesPerPass) {
                m_onvifNextTry[key] = now + kOnvifRetryMs;
                // Copies of the login data, so FetchOnvifInfo can ask the camera without touching
                // the live list.
                m_onvifFetches.push_back({L->DevName, L->DevId, L->OnvifSerAddr, L->LoginName, L->LoginPsw});
            }
            m_log.Write(6, "CRecSchemeManager: the ONVIF stream address of DevName=%s is not known yet, the camera is asked",
                        L->DevName);
            return 0;
        }
        CopyText(entry.szUri, si.szStreamUri);
        entry.nWidth = si.nWidth;
        entry.nHeight = si.nHeight;
        url = si.szStreamUri;
    } else if (!fits) {
        m_log.Write(3, "CRecSchemeManager:Add stream refused, the stream address of DevName=%s does not fit its field",
                    L->DevName);
        return 0;
    }

    CRtspEvents* e1 = L->pRtspEvent1;
    CRtspEvents* e2 = L->pRtspEvent2;
    // A slot is free when its stream id is 0; slot 1 wins when both are free.
    const int k = e1->m_lStreamId == 0 ? 1 : e2->m_lStreamId == 0 ? 2 : 0;
    // Logged form of the address: the NAT name, or the URL with its credentials masked.
    const std::string shown = L->VisitMod == 2 ? "nat:" + natName : MaskUrlCredentials(url);
    if (k == 0) {
        m_log.Write(6, "CRecSchemeManager:Add stream refused,RtspEvent1 and RtspEvent2 is using. URL=%s", shown.c_str());
        return 0;
    }
    CRtspEvents* e = k == 1 ? e1 : e2;
    CStreamFetchCtrl* sf = g_pStreamFetchCtrl ? g_pStreamFetchCtrl : e->m_pStreamFetchCtrl;
    if (!sf)
        return k;
    // NAT mode opens by DevSN and VideoPort; a DevType 4 device passes an empty stream name.
    const int id = L->VisitMod == 2
                       ? sf->StreamFetchAddStreamNat(L->DevSN, static_cast<uint16_t>(L->VideoPort),
                                                     L->DevType == 4 ? "" : natName.c_str(), L->LoginName, L->LoginPsw,
                                                     L->RtpOverRtsp)
                       : sf->StreamFetchAddStream(url.c_str(), L->LoginName, L->LoginPsw, L->RtpOverRtsp);
    if (id <= 0) {
        m_log.Write(3, "CRecSchemeManager:Add stream failed, error=%d, URL=%s", id, shown.c_str());
        return k;
    }
    if (onvif) {
        e->m_bOnvifDevice = 1;
        e->SetOnvifStreamInfo(&entry);
    }
    (k == 1 ? L->lStreamId1 : L->lStreamId2) = id;
    e->SetStreamInfo(id, T, P, A);
    e->m_nDevType = L->DevType;
    L->nRecStreamType = T;
    R->nRecStreamType = T;
    WriteLog(6, "CRecSchemeManager:Add stream success, URL=%s, pRtspEvent%d set StreamId=%ld, CurStreamType=%d", shown.c_str(),
             k, long(id), T);
    return k;
}

// Drains the queue built by AddRecordStream; swapping it out lets new entries collect for the next
// pass. Each camera is asked without the lock. The lock is then taken only to copy the answer into
// the live record that matches by DevName, DevId and OnvifSerAddr, so a record changed or removed
// meanwhile gets nothing.
void CRecSchemeManager::FetchOnvifInfo()
{
    std::vector<OnvifFetch> fetches;
    fetches.swap(m_onvifFetches);
    for (const OnvifFetch& f : fetches) {
        // The remaining entries are dropped; their retry times are already set, so AddRecordStream
        // queues them again later.
        if (StopRequested())
            return;
        auto info = std::make_unique<OnvifInfo>();
        std::memset(info.get(), 0, sizeof(OnvifInfo));
        if (OVF_GetDevInfo(f.serAddr.c_str(), f.user.c_str(), f.password.c_str(), info.get()) != OVF_OK) {
            m_log.Write(3, "CRecSchemeManager: the ONVIF camera DevName=%s did not tell its stream addresses",
                        f.devName.c_str());
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(g_csGlobalLists);
        for (DevInfoRecord& d : g_lstDevInfo) {
            if (f.devName == d.DevName && f.devId == d.DevId && f.serAddr == d.OnvifSerAddr) {
                d.OnvifInfo = *info;
                break;
            }
        }
    }
}
