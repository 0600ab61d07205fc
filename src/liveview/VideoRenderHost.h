// Holds one renderer control inside a window for a stream that does not come through the stream
// puller: the live video of a channel on an upstream relay node, fed frame by frame by the relay
// library's callback. No thread and no stream id of its own.
#pragma once

#include "components/streamfetch/MediaRecords.h"

#include <QPointer>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <mutex>

class CVideoRenderCtrl;
class QWidget;


class CVideoRenderHost {
public:
    explicit CVideoRenderHost(QWidget* pParent);
    ~CVideoRenderHost();
    CVideoRenderHost(const CVideoRenderHost&) = delete;
    CVideoRenderHost& operator=(const CVideoRenderHost&) = delete;

    void SetVideoParam(const unsigned char* pBlock);
    void SetAudioParam(const unsigned char* pBlock);
    // Any thread. nKind 0 video, 1 audio.
    int InputData(int nKind, const unsigned char* pData, int nLen, const unsigned char* pInfo);
    int Resize();
    int Reparent(QWidget* pNewParent);
    int Destroy();
    int SnapShot(const char* szFolder);
    int SetFullDisp(int nValue);
    int ApplyShowLastFrame();
    int SoundOn();
    int SoundOff();
    int SetEPtzTool(int nTool);

    CVideoRenderCtrl* m_pRender = nullptr;
    QPointer<QWidget> m_pParent;
    QRect m_rcClient;
    int m_nRenderId = 0;
    int m_nEPtzTool = 0;
    unsigned char m_VideoInfo[kFrameInfoLen] = {};
    unsigned char m_AudioInfo[kFrameInfoLen] = {};
    unsigned char m_VideoParam[kVideoParamLen] = {};
    unsigned char m_AudioParam[kAudioParamLen] = {};

private:
    // Frame input from the relay thread against destruction on the user-interface thread.
    std::mutex m_mtx;
};
