// The remote maintenance page of the configuration centre: the devices that answered a version
// query, with address, status and file system version; reboot, factory reset and clock setting of
// the checked devices; the storage of the chosen device (format, unmount); firmware upgrade and
// configuration upload and download for the checked devices, with their progress. It lives as
// long as the centre and takes the command channel's answers whether shown or not.
#pragma once

#include "platform/Wnd.h"
#include "ui/GdiManger.h"

#include <QString>
#include <functional>
#include <map>
#include <string>

struct DevInfoRecord;
class CReportCtrl;
class CResMsgDlg;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What a row's transfer or command stands at; the status column only shows it.
enum class MaintRowState {
    None,
    Rebooting,
    FwUploading,
    Upgrading,
    FwUploadFailed,
    UpgradeFailed,
    CnfUploading,
    CnfUploaded,
    CnfUploadFailed,
    CnfDownloading,
    CnfDownloaded,
    CnfDownloadFailed,
};

class CSettingMaintDlg : public CDialog {
public:
    enum {
        IDD = 215,
        IDC_LIST = 1289,
        IDC_CHK_ALL = 1225,
        IDC_CHK_INVERT = 1303,
        IDC_EDIT_FIRMWARE = 1048,
        IDC_EDIT_CNF = 1049,
        IDC_EDIT_SAVEPATH = 1050,
        IDC_BTN_BROWSE_FIRMWARE = 1189,
        IDC_BTN_BROWSE_CNF = 1190,
        IDC_BTN_BROWSE_SAVEPATH = 1191,
        IDC_BTN_UPGRADE = 1291,
        IDC_BTN_UPLOAD_CNF = 1307,
        IDC_BTN_DOWNLOAD = 1308,
        IDC_BTN_RESTART = 1295,
        IDC_BTN_RESET = 1297,
        IDC_BTN_SETTIME = 1301,
        IDC_DEV_LABEL = 1126,
    };
    // Storage groups: SD card 1, SD card 2, USB.
    struct StorageGroup {
        int box, total, used, free, percent, format, unmount;
        const char* devName;
    };
    static const StorageGroup kStorage[3];

    explicit CSettingMaintDlg(QWidget* pParent = nullptr);
    ~CSettingMaintDlg() override;

    BOOL OnInitDialog() override;

    void SelectDevice(DevInfoRecord* pDev);
    void RemoveDeviceRow(const char* szIPAddr);
    void RenameDeviceRow(const DevInfoRecord* pDev);

    void OnBnClickedBtnRestart();
    void OnBnClickedBtnReset();
    void OnBnClickedBtnSetTime();
    void OnBnClickedStorage(int group, bool format);
    void OnBnClickedChkAll();
    void OnBnClickedChkInvert();
    void OnBnClickedBtnUpgrade();
    void OnBnClickedBtnUploadCnf();
    void OnBnClickedBtnDownload();
    void OnTimer(UINT_PTR id) override;

    // The record chosen in the device tree, found again by its key (null when it went).
    DevInfoRecord* SelectedDevice() const;
    int FindRowByAddress(const QString& address) const;
    MaintRowState RowState(int row) const;
    // The TimeZone value sent with the time: 720 plus the workstation's offset east of UTC in
    // minutes (standard time).
    static int TimeZoneValue(int offsetEastMinutes);
    // The local path of a downloaded configuration: the folder and the device name made safe.
    static QString DownloadPath(const QString& folder, const char* szDevName);

    // Questions (Yes/No, OK/Cancel) and notices; tests answer and read them.
    std::function<int(const QString& text, int kind)> m_fnAsk;
    std::function<void(const QString& text)> m_fnNotice;
    // The main window is closing (the time command then does nothing); set by the centre.
    std::function<bool()> m_fnMainClosing;

    int m_bInited = 0;
    int m_bUpgrading = 0;
    int m_bUploadingCnf = 0;
    int m_bDownloadingCnf = 0;
    int m_bFormatting = 0;
    int m_bUnmounting = 0;
    CResMsgDlg* m_pMsgDlg = nullptr;
    CReportCtrl* m_pList = nullptr;
    QCheckBox* m_pChkAll = nullptr;
    QCheckBox* m_pChkInvert = nullptr;
    QLineEdit* m_pEditFirmware = nullptr;
    QLineEdit* m_pEditCnf = nullptr;
    QLineEdit* m_pEditSavePath = nullptr;
    QLabel* m_pDevLabel = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void reject() override {}

private:
    LRESULT OnDeviceSysInfo(WPARAM w, LPARAM l);
    LRESULT OnFormatResult(WPARAM w, LPARAM l);
    LRESULT OnUnmountResult(WPARAM w, LPARAM l);
    LRESULT OnFileTransferEvent(WPARAM w, LPARAM l);
    void OnDispDevInfo(int lDevLinkId, const char* text);
    void OnDispStorageInfo(int lDevLinkId, const char* text);
    void OnRestartDev(int lDevLinkId);
    void OnUpgradeFailed(int lDevLinkId);
    void StorageAnswered(int lDevLinkId, int result, bool format);
    void ResetStorageLabels();
    void SetDeviceLabel(const QString& suffix = QString());
    void Send(const DevInfoRecord& dev, int code, const std::string& text);
    void SetRowState(int row, MaintRowState state, int percent = -1);
    bool TransferBusy(bool forCommands);
    void StartTransfers(int kind);
    void PollTransfers(int kind);
    bool ApplyProgress(int r, int p, MaintRowState running, MaintRowState done, MaintRowState failed);
    DevInfoRecord* RecordOfRow(int row) const;
    // Each checked row whose device is still listed, in row order, until fn returns false; the
    // number of rows handed to fn.
    int ForCheckedDevices(const std::function<bool(int row, DevInfoRecord& dev)>& fn);
    void Notice(unsigned id);
    int Ask(unsigned id, int kind);
    void Layout();

    // The chosen device's key.
    int m_nSelDevLinkId = 0;
    std::string m_strSelAddr;
    // Version queries asked again in a row after an empty answer, by command-channel id.
    std::map<int, int> m_versionRetries;
    std::map<std::string, MaintRowState> m_rowState;   // by address
    std::map<int, QPushButton*> m_buttons;
    CGdiManger m_gdiManager;   // draws the page's picture background
    std::map<int, QLabel*> m_labels;
    std::map<int, QGroupBox*> m_groups;
};

// The one maintenance page (null until the centre has made it); the device removal and rename
// roads reach its rows through it.
CSettingMaintDlg* MaintPage();
