#include "liveview/VideoWnd.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "ui/ResMsgDlg.h"
#include <QMenu>
#include <QPaintEvent>

std::string BuildStreamAddress(const DevInfoRecord&, const DevInfoRecord&) { WriteLog(6, "BuildStreamAddress: not built yet"); return {}; }
DevInfoRecord* FindDevRecord(const char*, const char*) { return nullptr; }
CVideoWnd::CVideoWnd(QWidget* pParent, int bAlarmWnd, int bMapWnd) : CDialog(pParent), m_bAlarmWnd(bAlarmWnd), m_bMapWnd(bMapWnd) {}
CVideoWnd::~CVideoWnd() = default;
BOOL CVideoWnd::OnInitDialog() { return 1; }
const QCursor& CVideoWnd::ToolCursor() const { return m_hCurArrow; }
QMenu* CVideoWnd::BuildContextMenu() { return nullptr; }
int CVideoWnd::AddWatch(DevInfoRecord*, int) { WriteLog(6, "CVideoWnd::AddWatch: not built yet"); return -1; }
int CVideoWnd::StopWatch(int) { WriteLog(6, "CVideoWnd::StopWatch: not built yet"); return -1; }
int CVideoWnd::ClearWatchInfo() { WriteLog(6, "CVideoWnd::ClearWatchInfo: not built yet"); return -1; }
int CVideoWnd::ForgetWatch() { WriteLog(6, "CVideoWnd::ForgetWatch: not built yet"); return -1; }
int CVideoWnd::ReleaseStreamsNoWait() { WriteLog(6, "CVideoWnd::ReleaseStreamsNoWait: not built yet"); return -1; }
int CVideoWnd::SwitchStream() { WriteLog(6, "CVideoWnd::SwitchStream: not built yet"); return -1; }
int CVideoWnd::AutoSwitchCIF() { WriteLog(6, "CVideoWnd::AutoSwitchCIF: not built yet"); return -1; }
int CVideoWnd::RestoreMainStream() { WriteLog(6, "CVideoWnd::RestoreMainStream: not built yet"); return -1; }
int CVideoWnd::AutoSwitchMainStream() { WriteLog(6, "CVideoWnd::AutoSwitchMainStream: not built yet"); return -1; }
int CVideoWnd::RaiseToMainStream() { WriteLog(6, "CVideoWnd::RaiseToMainStream: not built yet"); return -1; }
int CVideoWnd::OnRecoverSubStream() { WriteLog(6, "CVideoWnd::OnRecoverSubStream: not built yet"); return -1; }
int CVideoWnd::AddRelayWatch(const XrDeviceItem*, int, int, const unsigned char*, const unsigned char*) { WriteLog(6, "CVideoWnd::AddRelayWatch: not built yet"); return -1; }
int CVideoWnd::TakeRelayWatch(const XrDeviceItem*, int, int) { WriteLog(6, "CVideoWnd::TakeRelayWatch: not built yet"); return -1; }
int CVideoWnd::StopRelayWatch() { WriteLog(6, "CVideoWnd::StopRelayWatch: not built yet"); return -1; }
int CVideoWnd::ClearRelayWatchInfo() { WriteLog(6, "CVideoWnd::ClearRelayWatchInfo: not built yet"); return -1; }
int CVideoWnd::SwitchRelayToMain() { WriteLog(6, "CVideoWnd::SwitchRelayToMain: not built yet"); return -1; }
int CVideoWnd::SwitchRelayToSub() { WriteLog(6, "CVideoWnd::SwitchRelayToSub: not built yet"); return -1; }
long CVideoWnd::FindUpstreamNode(const char*) { WriteLog(6, "CVideoWnd::FindUpstreamNode: not built yet"); return -1; }
void CVideoWnd::SetSelected(int) { WriteLog(6, "CVideoWnd::SetSelected: not built yet"); }
void CVideoWnd::SelectWnd() { WriteLog(6, "CVideoWnd::SelectWnd: not built yet"); }
void CVideoWnd::MoveWnd(int, int, int, int) { WriteLog(6, "CVideoWnd::MoveWnd: not built yet"); }
void CVideoWnd::ShowWnd(int) { WriteLog(6, "CVideoWnd::ShowWnd: not built yet"); }
int CVideoWnd::SnapShot(const char*) { WriteLog(6, "CVideoWnd::SnapShot: not built yet"); return -1; }
int CVideoWnd::StartManualRec(const char*) { WriteLog(6, "CVideoWnd::StartManualRec: not built yet"); return -1; }
int CVideoWnd::StopManualRec() { WriteLog(6, "CVideoWnd::StopManualRec: not built yet"); return -1; }
int CVideoWnd::OpenSound() { WriteLog(6, "CVideoWnd::OpenSound: not built yet"); return -1; }
int CVideoWnd::SwitchSpeak() { WriteLog(6, "CVideoWnd::SwitchSpeak: not built yet"); return -1; }
void CVideoWnd::SetSpeakStatus(int) { WriteLog(6, "CVideoWnd::SetSpeakStatus: not built yet"); }
int CVideoWnd::SendPtzCmd(const char*) { WriteLog(6, "CVideoWnd::SendPtzCmd: not built yet"); return -1; }
void CVideoWnd::SetRelayPtzDirection(int, int, int) { WriteLog(6, "CVideoWnd::SetRelayPtzDirection: not built yet"); }
void CVideoWnd::SetRelayPtzAdvance(int) { WriteLog(6, "CVideoWnd::SetRelayPtzAdvance: not built yet"); }
int CVideoWnd::OnVideoFlip() { WriteLog(6, "CVideoWnd::OnVideoFlip: not built yet"); return -1; }
int CVideoWnd::SetEPtzTool(int) { WriteLog(6, "CVideoWnd::SetEPtzTool: not built yet"); return -1; }
int CVideoWnd::SetFullDisplay() { WriteLog(6, "CVideoWnd::SetFullDisplay: not built yet"); return -1; }
int CVideoWnd::ApplyShowLastFrame() { WriteLog(6, "CVideoWnd::ApplyShowLastFrame: not built yet"); return -1; }
void CVideoWnd::OnMenuCommand(UINT) { WriteLog(6, "CVideoWnd::OnMenuCommand: not built yet"); }
void CVideoWnd::OnTimer(UINT_PTR) { WriteLog(6, "CVideoWnd::OnTimer: not built yet"); }
void CVideoWnd::paintEvent(QPaintEvent*) { WriteLog(6, "CVideoWnd::paintEvent: not built yet"); }
void CVideoWnd::mousePressEvent(QMouseEvent*) { WriteLog(6, "CVideoWnd::mousePressEvent: not built yet"); }
void CVideoWnd::mouseReleaseEvent(QMouseEvent*) { WriteLog(6, "CVideoWnd::mouseReleaseEvent: not built yet"); }
void CVideoWnd::mouseMoveEvent(QMouseEvent*) { WriteLog(6, "CVideoWnd::mouseMoveEvent: not built yet"); }
void CVideoWnd::mouseDoubleClickEvent(QMouseEvent*) { WriteLog(6, "CVideoWnd::mouseDoubleClickEvent: not built yet"); }
void CVideoWnd::wheelEvent(QWheelEvent*) { WriteLog(6, "CVideoWnd::wheelEvent: not built yet"); }
void CVideoWnd::keyPressEvent(QKeyEvent*) { WriteLog(6, "CVideoWnd::keyPressEvent: not built yet"); }
void CVideoWnd::leaveEvent(QEvent*) { WriteLog(6, "CVideoWnd::leaveEvent: not built yet"); }
void CVideoWnd::RepaintSurface() { WriteLog(6, "CVideoWnd::RepaintSurface: not built yet"); }
void CVideoWnd::ClearDevInfo() { WriteLog(6, "CVideoWnd::ClearDevInfo: not built yet"); }
void CVideoWnd::OpenNewStream(DevInfoRecord&, const DevInfoRecord&, CRtspEvents*, int, const std::string&, bool, const char*) { WriteLog(6, "CVideoWnd::OpenNewStream: not built yet"); }
void CVideoWnd::ResetEPtzBeforeSwitch() { WriteLog(6, "CVideoWnd::ResetEPtzBeforeSwitch: not built yet"); }
int CVideoWnd::ReopenWithResolution(const char*) { WriteLog(6, "CVideoWnd::ReopenWithResolution: not built yet"); return -1; }
void CVideoWnd::ShowNotice(const QString&) { WriteLog(6, "CVideoWnd::ShowNotice: not built yet"); }
void CVideoWnd::MenuCommandManager(UINT) { WriteLog(6, "CVideoWnd::MenuCommandManager: not built yet"); }
void CVideoWnd::MenuCommandMap(UINT) { WriteLog(6, "CVideoWnd::MenuCommandMap: not built yet"); }
void CVideoWnd::EndDrag(const QPoint&) { WriteLog(6, "CVideoWnd::EndDrag: not built yet"); }
bool CVideoWnd::eventFilter(QObject*, QEvent*) { return false; }
