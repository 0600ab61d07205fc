// Shared set-up of the record search page tests: a program folder of its own with its log, the
// English texts, strategies over storage folders of the test, record files written by the
// project's recorder from real H.264, and the page itself.
#pragma once

#include "app/AppHelpers.h"
#include "app/Globals.h"
#include "app/Log.h"
#include "app/RecSchemeInfo.h"
#include "app/Settings.h"
#include "components/capturewriter/CaptureWriterCtrl.h"
#include "components/videorender/VideoRenderCtrl.h"
#include "peers/MediaTestSupport.h"
#include "peers/TestMedia.h"
#include "platform/StringTable.h"
#include "platform/Text.h"
#include "playback/PlayBackTollBar.h"
#include "playback/SearchRecDlg.h"
#include "support/TestSupport.h"
#include "ui/ResMsgDlg.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <memory>
#include <string>
#include <vector>

// A record file written by the recorder: `frames` pictures of 128 x 96 at `fps` (every picture a
// key frame), into `folder`; its path, "" when the recorder made none.
inline std::string WriteRecordFile(const std::string& folder, int frames, int fps)
{
    // A short encode means the encoder stopped part way; an empty path then tells the caller no
    // file was made, before any writer is opened.
    const std::vector<TestFrame> pictures = EncodeH264(128, 96, fps, frames, 1);
    if (static_cast<int>(pictures.size()) != frames)
        return std::string();
    CCaptureWriterCtrl cw;
    // Stream 1 is begun and given its video parameters before the file starts, and every frame
    // goes to that same stream.
    cw.CaptureWriterBeginStream(1);
    VideoParamRecord v = TestVideoBlock(128, 96, fps);
    cw.CaptureWriterSetVideoParam(1, reinterpret_cast<unsigned char*>(&v), kVideoParamLen);
    const int fid = cw.CaptureWriterStartFile(1, folder.c_str(), 0, 0, 0, 1);
    // An id of 0 or below means the writer made no file, so the same empty path is returned.
    if (fid <= 0)
        return std::string();
    for (const TestFrame& f : pictures) {
        FrameInfo fi = f.Info();
        // Each picture travels with its own FrameInfo, passed as a 16-byte block beside the
        // encoded bytes.
        cw.CaptureWriterInputVideo(1, f.data.data(), static_cast<int>(f.data.size()), reinterpret_cast<unsigned char*>(&fi), 16);
    }
    // The file is stopped before the folder is listed.
    cw.CaptureWriterStopFile(fid);
    // QDir::Time lists the newest .avi first, so the front entry is the one just written even if
    // the folder already held older ones.
    const QStringList l = QDir(QString::fromStdString(folder)).entryList({"*.avi"}, QDir::Files, QDir::Time);
    return l.isEmpty() ? std::string() : folder + "/" + l.front().toStdString();
}

class PlaybackTestEnv {
public:
    PlaybackTestEnv()
    {
        // The log is closed and reopened in this environment's own folder, and the globals are
        // reset, so each test starts with no devices, no schemes and the English texts.
        CloseLog();
        OpenLog(m_home.File("clientlog.txt").c_str());
        StringTable::UseBuiltInTable(false);
        g_nLanguage = 1;
        LoginType = 0;
        FullDisp = 0;
        g_nCurPage = 1;
        g_lstDevInfo.clear();
        ClearSchemes();
    }
    ~PlaybackTestEnv()
    {
        // The page goes first, while the device records and schemes it may have been handed are
        // still in place.
        m_page.reset();
        g_lstDevInfo.clear();
        ClearSchemes();
        LoginType = 0;
        CloseLog();
    }
    const TempAppFolder& Home() const { return m_home; }
    std::string Log() const { return ReadAll(m_home.File("clientlog.txt")); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    DevInfoRecord& AddDevice(const char* name, const char* id, const char* address, int type, int channel = 0,
                             const char* serial = "")
    {
        // A new record is marked online; its remaining fields start from their defaults.
        DevInfoRecord& r = g_lstDevInfo.emplace_back();
        CopyText(r.DevName, name);
        CopyText(r.DevId, id);
        CopyText(r.IPAddr, address);
        CopyText(r.DevSN, serial);
        r.DevType = type;
        r.CurNVRChannel = channel;
        r.Online = 1;
        return r;
    }
    RecSchemeInfo* AddScheme(const char* name, int startType, std::vector<const DevInfoRecord*> devs,
                             std::vector<std::string> paths)
    {
        // Schemes are allocated here and owned by g_lstRecSchemeInfo until ClearSchemes deletes
        // them; paths beyond the third are ignored.
        auto* s = new RecSchemeInfo;
        CopyText(s->SchemeName, name);
        char* p[3] = {s->StoragePath1, s->StoragePath2, s->StoragePath3};
        for (size_t i = 0; i < paths.size() && i < 3; ++i)
            CopyTextN(p[i], sizeof s->StoragePath1, paths[i]);
        s->StartType = startType;
        // The scheme keeps copies of the device records, so later changes to a record do not reach
        // it.
        for (const DevInfoRecord* d : devs)
            s->lstDev.push_back(*d);
        g_lstRecSchemeInfo.push_back(s);
        return s;
    }
    static void ClearSchemes()
    {
        for (RecSchemeInfo* s : g_lstRecSchemeInfo)
            delete s;
        g_lstRecSchemeInfo.clear();
    }

    CSearchRecDlg& Page()
    {
        // The page is built and shown on first use only, so every call in a test returns the same
        // page until ClosePage.
        if (!m_page) {
            m_page = std::make_unique<CSearchRecDlg>(QRect(0, 0, 1280, 960));
            m_page->Create();
            m_page->show();
        }
        return *m_page;
    }
    void ClosePage() { m_page.reset(); }
    // The text of the page's message box while it shows, "" when hidden.
    QString Msg()
    {
        // Without a page, or while the box is hidden, the result is an empty string.
        if (!m_page || !m_page->m_pMsgDlg->isVisible())
            return QString();
        return m_page->m_pMsgDlg->GetDlgItemAs<QLabel>(CResMsgDlg::IDC_TEXT)->text();
    }
    void HideMsg()
    {
        if (m_page)
            m_page->m_pMsgDlg->hide();
    }

private:
    TempAppFolder m_home;
    std::unique_ptr<CSearchRecDlg> m_page;
};
