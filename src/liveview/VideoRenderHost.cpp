#include "liveview/VideoRenderHost.h"

#include "app/Log.h"
#include "app/MediaSettings.h"
#include "app/Settings.h"
#include "components/videorender/VideoRenderCtrl.h"

#include <QWidget>
#include <cstring>

CVideoRenderHost::CVideoRenderHost(QWidget* pParent) : m_pParent(pParent)
{
    if (pParent)
        m_rcClient = pParent->rect();
    auto* ctrl = new CVideoRenderCtrl(pParent);
    // The control can also go with its parent window: forget it first, under the lock that frame
    // input from the relay thread takes.
    ctrl->SetDestroyHook([this](CVideoRenderCtrl* dying) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_pRender == dying)
            m_pRender = nullptr;
    });
    ctrl->setGeometry(m_rcClient);
    ctrl->show();
    // A relayed live picture lags no more than a local one.
    ctrl->SetMaxDelay(MaxVideoDelayMs());
    m_nRenderId = ctrl->VideoRenderCreateRender("TEST");
    ctrl->VideoRenderSetFullDisp(FullDisp);
    ctrl->VideoRenderSetEPtzTool(m_nRenderId, 0);
    ctrl->VideoRenderSetShowLastFrame(ShowLastFrame);
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pRender = ctrl;
}

CVideoRenderHost::~CVideoRenderHost() { Destroy(); }

void CVideoRenderHost::SetVideoParam(const unsigned char* pBlock)
{
    if (!m_pRender || !pBlock)
        return;
    std::memcpy(m_VideoParam, pBlock, kVideoParamLen);
    m_pRender->VideoRenderSetupDecoder(1, m_nRenderId, m_VideoParam, kVideoParamLen);
}

void CVideoRenderHost::SetAudioParam(const unsigned char* pBlock)
{
    // The audio block starts with the codec name; an empty name means the channel has no sound.
    if (!m_pRender || !pBlock || pBlock[0] == 0)
        return;
    std::memcpy(m_AudioParam, pBlock, kAudioParamLen);
    m_pRender->VideoRenderSetupDecoder(0, m_nRenderId, m_AudioParam, kAudioParamLen);
}

int CVideoRenderHost::InputData(int nKind, const unsigned char* pData, int nLen, const unsigned char* pInfo)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (!m_pRender || (nKind != 0 && nKind != 1))
        return -1;
    unsigned char* info = nKind == 0 ? m_VideoInfo : m_AudioInfo;
    if (pInfo) {
        // The 32-bit value and the 64-bit value at byte 8; the padding between stays as it was.
        std::memcpy(info, pInfo, 4);
        std::memcpy(info + 8, pInfo + 8, 8);
    }
    return m_pRender->VideoRenderInputData(nKind == 0 ? 1 : 0, m_nRenderId, pData, nLen, info, kFrameInfoLen);
}

int CVideoRenderHost::Resize()
{
    if (!m_pParent)
        return 0;
    m_rcClient = m_pParent->rect();
    if (m_pRender) {
        m_pRender->setGeometry(m_rcClient);
        m_pRender->update();
    }
    return 0;
}

int CVideoRenderHost::Reparent(QWidget* pNewParent)
{
    m_pParent = pNewParent;
    if (pNewParent)
        m_rcClient = pNewParent->rect();
    if (m_pRender && pNewParent)
        m_pRender->MoveToSurface(pNewParent, true);
    return 1;
}

int CVideoRenderHost::Destroy()
{
    CVideoRenderCtrl* ctrl;
    {
        // After this no frame reaches the control.
        std::lock_guard<std::mutex> lock(m_mtx);
        ctrl = m_pRender;
        m_pRender = nullptr;
    }
    if (!ctrl)
        return 0;
    ctrl->SetDestroyHook({});
    ctrl->VideoRenderCloseDecoder(1, m_nRenderId);
    ctrl->VideoRenderCloseDecoder(0, m_nRenderId);
    ctrl->VideoRenderDestroyRender(m_nRenderId);
    delete ctrl;
    return 0;
}

int CVideoRenderHost::SnapShot(const char* szFolder)
{
    if (!m_pRender)
        return -1;
    // A relay picture is always saved as JPEG; a snapshot that was not written is not reported as one.
    return m_pRender->VideoRenderSnapShot(m_nRenderId, kPicFmtJpg, szFolder);
}

int CVideoRenderHost::SetFullDisp(int nValue) { return m_pRender ? m_pRender->VideoRenderSetFullDisp(nValue) : -1; }

int CVideoRenderHost::ApplyShowLastFrame()
{
    if (!m_pRender)
        return -1;
    m_pRender->VideoRenderSetShowLastFrame(ShowLastFrame);
    return 0;
}

int CVideoRenderHost::SoundOn() { return m_pRender ? m_pRender->VideoRenderSetSound(m_nRenderId, 1) : -1; }
int CVideoRenderHost::SoundOff() { return m_pRender ? m_pRender->VideoRenderSetSound(m_nRenderId, 0) : -1; }

int CVideoRenderHost::SetEPtzTool(int nTool)
{
    m_nEPtzTool = nTool;
    if (m_pRender)
        m_pRender->VideoRenderSetEPtzTool(m_nRenderId, nTool);
    return 0;
}
