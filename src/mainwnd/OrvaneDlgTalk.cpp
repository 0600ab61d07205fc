// The main window's part of talk-back audio: the one decoder of an NVR's talk audio, made from
// the device's talk answer, fed with its packets and ended with the talk.
#include "mainwnd/OrvaneDlg.h"

#include "alarms/AlmActDlg.h"
#include "alarms/emap/MapVideodlg.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "components/devlink/DevLinkCtrl.h"
#include "devices/DevLinkEvents.h"
#include "liveview/AudioCodec.h"
#include "liveview/VideoManagerDlg.h"
#include "liveview/VideoWnd.h"
#include "platform/LogText.h"
#include "platform/XmlGuard.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tinyxml.h>

int COrvaneDlg::OnNVRSpeakParam(int id, char* szText)
{
    // The text is taken over with array delete, so the caller must hand over a buffer made with
    // new[] and must not free it again; a null text is logged and gives -1.
    std::unique_ptr<char[]> text(szText);   // freed on every path
    (void)id;
    TiXmlDocument doc;
    const TiXmlElement* answer = nullptr;
    // Only an answer shaped as root, then MESSAGE_BODY, then RA_START_RESPONSE is used; a refused
    // or unparsable text, or any other shape, leaves answer null.
    if (text && ParseGuardedXml(text.get(), doc) == XmlRefusal::None && doc.RootElement()) {
        const TiXmlElement* body = doc.RootElement()->FirstChildElement("MESSAGE_BODY");
        answer = body ? body->FirstChildElement("RA_START_RESPONSE") : nullptr;
    }
    if (!answer) {
        WriteLog(6, "OnNVRSpeakParam(): xml parse failed. xml=%s", LogExcerpt(text ? text.get() : "").c_str());
        return -1;
    }
    // Each accepted answer replaces the previous decoder, so only one talk decoder exists at a
    // time; if the new allocation fails, the old one is already gone and m_pAudioCodec stays null.
    delete m_pAudioCodec;
    m_pAudioCodec = new (std::nothrow) CAudioCodec;
    if (!m_pAudioCodec) {
        WriteLog(6, "OnNVRSpeakParam(): new audiocodec failed.");
        return -3;
    }
    // Missing attributes keep the decoder's defaults.
    if (const char* codec = answer->Attribute("AudioCodec"))
        m_pAudioCodec->m_nAudioType = std::string(codec).find("AAC") != std::string::npos ? 1 : 0;
    // A substring test sets the type: "AAC-LC" gives 1, "G711A" gives 0.
    answer->QueryIntAttribute("Samplerate", &m_pAudioCodec->m_nSampleRate);
    answer->QueryIntAttribute("BitsPerSample", &m_pAudioCodec->m_nBitsPerSample);
    answer->QueryIntAttribute("Channels", &m_pAudioCodec->m_nChannels);
    // The decoder is kept in m_pAudioCodec whatever OpenDec returns, until OnNVRSpeakStop or the
    // next answer replaces it; the result is passed back unchanged.
    const int result = m_pAudioCodec->OpenDec(this);
    if (result == 0)
        WriteLog(6,
                 "OnNVRSpeakParam(): m_pAudioCodec OpenDec success. audio_type=%d, samplerate=%d, bitspersample=%d, "
                 "channels=%d",
                 m_pAudioCodec->m_nAudioType, m_pAudioCodec->m_nSampleRate, m_pAudioCodec->m_nBitsPerSample,
                 m_pAudioCodec->m_nChannels);
    else
        WriteLog(6, "OnNVRSpeakParam(): m_pAudioCodec OpenDec failed.");
    return result;
}

int COrvaneDlg::OnNVRSpeakMediaData(int, const unsigned char* pData, int nLength, const void*)
{
    // Packets that arrive before an answer, or after the decoder was freed, are logged and
    // dropped; the return is 0 either way.
    if (!m_pAudioCodec) {
        WriteLog(6, "OnNVRSpeakMediaData(): m_pAudioCodec is null,but recv nvr speak media data.");
        return 0;
    }
    m_pAudioCodec->AddPacket(pData, nLength);
    return 0;
}

int COrvaneDlg::OnNVRSpeakStop(int bFlag)
{
    // Only flag 0 frees the decoder; any other flag leaves it in place for more packets.
    if (bFlag == 0 && m_pAudioCodec) {
        delete m_pAudioCodec;
        m_pAudioCodec = nullptr;
    }
    return 0;
}

void COrvaneDlg::WireTalkEvents(bool bOn)
{
    DevLinkEventTargets& t = DevLinkEventTargetTable();
    if (!bOn) {
        t.OnNVRSpeakParam = nullptr;
        t.OnNVRSpeakMediaData = nullptr;
        return;
    }
    // The handlers hold this window's pointer and drop the return values, so they must be cleared
    // with false before the window goes away.
    t.OnNVRSpeakParam = [this](int id, char* text) { OnNVRSpeakParam(id, text); };
    t.OnNVRSpeakMediaData = [this](int id, const unsigned char* data, int length, const DevLinkFrameInfo* info) {
        OnNVRSpeakMediaData(id, data, length, info);
    };
}

DevInfoRecord* COrvaneDlg::TalkRecordOfLink(int id, int nCode)
{
    auto ofLink = [id](const DevInfoRecord& r) {
        // A record belongs to the link when its link id matches and it is either not an NVR
        // channel (CurNVRChannel 0) or of type 4.
        return r.lDevLinkId == id && (r.CurNVRChannel == 0 || r.DevType == 4);
    };
    // Except on a stop, a record that is broadcasting (status 1 or 2) on this link wins before any
    // window is looked at.
    if (nCode != DEVLINK_STATUS_TALK_STOPPED)
        for (DevInfoRecord& r : g_lstDevInfo)
            if (ofLink(r) && (r.nBroadcastStatus == 1 || r.nBroadcastStatus == 2))
                return &r;
    // The windows that can talk, in the order the answer is offered to them.
    std::vector<CVideoWnd*> windows;
    if (CMapVideodlg* map = MapVideo(); map && map->m_pVideoWnd)
        windows.push_back(map->m_pVideoWnd);
    if (m_pAlmActDlg && m_pAlmActDlg->m_pVideoWnd)
        windows.push_back(m_pAlmActDlg->m_pVideoWnd);
    for (CVideoManagerDlg* m : VideoManagers(true))
        for (CVideoWnd* w : m->m_pVideoWnd)
            if (w)
                windows.push_back(w);
    for (CVideoWnd* w : windows) {
        // On a stop, a window that is already talking also counts; otherwise only a pending talk
        // request does.
        const bool asked = nCode == DEVLINK_STATUS_TALK_STOPPED ? (w->m_bSpeakOn || w->m_bSpeakRequested) : w->m_bSpeakRequested;
        if (!w->m_bWatching || !asked)
            continue;
        // The window's device is matched by both name and id, and the first match in the offer
        // order is returned.
        for (DevInfoRecord& r : g_lstDevInfo)
            if (ofLink(r) && std::strcmp(r.DevName, w->m_DevInfo.DevName) == 0 &&
                std::strcmp(r.DevId, w->m_DevInfo.DevId) == 0)
                return &r;
    }
    // No broadcasting record and no watching window with a talk request on this link.
    return nullptr;
}
