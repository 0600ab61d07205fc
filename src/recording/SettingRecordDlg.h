// The record strategy page (dialog 146): the editor of the record strategies of "RecInfo.xml".
// The operator names a strategy, chooses its cameras, trigger, time segments, stream, audio,
// file length, pre-record and alarm recording times and up to three storage folders, and adds,
// modifies or deletes it; the page stops the recordings a changed or deleted strategy ran, saves
// the file after every change and shows each camera's record state. The decisions live in
// CRecStrategyModel; this class holds the controls. A self-contained child window: the
// configuration centre hosts it and drives it through ShowRecScheme, CreateDefaultScheme,
// FillAllDevTree and AddDevToDefaultScheme.
#pragma once

#include "platform/Wnd.h"
#include "recording/RecStrategyModel.h"
#include "ui/GdipButton.h"

#include <QString>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;
class CResMsgDlg;
class CTGroupBox;
class CTransparentStatic;

// The page's calls up into the main window and the configuration centre, which sit above it.
// The main window fills what exists; an empty member logs that it is not there.
struct RecordPageHooks {
    // The configuration centre's strategy tree is rebuilt from g_lstRecSchemeInfo.
    std::function<void()> ShowRecSchemeTree;
    // A strategy was switched off: the main window's all-record switch m_bDefaultRec is cleared
    // and the tool bar's all-record button (1289) shows picture 331 with tooltip 318.
    std::function<void()> ClearAllRecordSwitch;
    // The default strategy was switched on (1) or off (0): the configuration centre's record
    // button (1297) reads 253 or 252, the tool bar's all-record button shows 330 or 331.
    std::function<void(int bOn)> MirrorDefaultSwitch;
};
RecordPageHooks& GetRecordPageHooks();

class CSettingRecordDlg : public CDialog {
public:
    enum {
        IDD = 146,
        IDC_GROUP_STRATEGY = 1256, IDC_GROUP_BASIC = 1257, IDC_GROUP_RECORD = 1258,
        IDC_EDIT_NAME = 1048, IDC_EDIT_SAVEDATE = 1049,
        IDC_COMBO_STORAGE_SCHEME = 1114, IDC_COMBO_TRIGGER = 1118,
        IDC_EDIT_PATH1 = 1050, IDC_EDIT_PATH2 = 1051, IDC_EDIT_PATH3 = 1052,
        IDC_BTN_BROWSE1 = 1184, IDC_BTN_BROWSE2 = 1185, IDC_BTN_BROWSE3 = 1186,
        IDC_STATIC_NOTE = 1284,
        IDC_TREE_SCHEME_DEV = 1142, IDC_TREE_ALL_DEV = 1143,
        IDC_BTN_ADD_DEV = 1144, IDC_BTN_REMOVE_DEV = 1145,
        IDC_COMBO_STREAM = 1116, IDC_CHECK_AUDIO = 1202, IDC_COMBO_FILE_TIME = 1296,
        IDC_COMBO_ONOFF = 1115, IDC_EDIT_DET_TIME = 1055, IDC_STATIC_DET_TIME = 1188,
        IDC_COMBO_PREREC = 1286,
        IDC_BTN_ADD_SCHEME = 1172, IDC_BTN_DEL_SCHEME = 1187, IDC_BTN_MODIFY = 1171,
    };
    // The controls of the seven time rows: check box, day list, "From" and "To" pickers.
    static const int kRowCheck[7];
    static const int kRowDays[7];
    static const int kRowFrom[7];
    static const int kRowTo[7];

    explicit CSettingRecordDlg(QWidget* pParent = nullptr);
    ~CSettingRecordDlg() override;

    BOOL OnInitDialog() override;

    // Shows a strategy in the form and makes it the current one; null does nothing.
    void ShowRecScheme(RecSchemeInfo* pScheme);
    // Makes the default strategy when device records exist and none carries its name, else shows
    // the one there is; 0.
    int CreateDefaultScheme();
    void FillAllDevTree();
    // A device just added joins the default strategy made in this run (by DevName); the file is
    // written before the event loop turns again, or by the next CreateDefaultScheme.
    void AddDevToDefaultScheme(DevInfoRecord dev);
    void InitDevTrees();
    void ResetTimeRows();
    // 1 when the folder has room (5 GiB), else shows 777 and 0.
    int CheckStoragePath(const std::string& path);

    // Handlers of the controls.
    void OnBnClickedBtnBrowsePath(int n);
    void OnBnClickedBtnBrowsePath1() { OnBnClickedBtnBrowsePath(1); }
    void OnBnClickedBtnBrowsePath2() { OnBnClickedBtnBrowsePath(2); }
    void OnBnClickedBtnBrowsePath3() { OnBnClickedBtnBrowsePath(3); }
    void OnBnClickedBtnAddScheme();
    void OnBnClickedBtnModify();
    void OnBnClickedBtnDelScheme();
    void OnCbnSelchangeComboTrigger();
    void OnBnClickedBtnAddDev();
    void OnBnClickedBtnRemoveDev();
    // A click on a tree item: the root ticks or unticks all its cameras.
    void OnNMClickTreeAllDev(QTreeWidgetItem* item);
    void OnNMClickTreeSchemeDev(QTreeWidgetItem* item);
    LRESULT OnRecStateChanged(WPARAM, LPARAM);

    // The form as the controls hold it, and back.
    RecStrategyForm ReadControls() const;
    void ApplyToControls(const RecStrategyForm& form, bool bKeepPreRec);

    // The folder browser (tests choose without a dialog); returns "" when cancelled.
    std::function<QString(const QString& title)> m_fnChooseFolder;
    // The last message shown (tests read it).
    QString m_strLastMessage;

    RecSchemeInfo* m_pCurScheme = nullptr;
    QTreeWidgetItem* m_hStrategyRoot = nullptr;
    CResMsgDlg* m_pResMsgDlg = nullptr;
    int m_bInitialized = 0;
    int m_bDefaultSchemeCreated = 0;

    QTreeWidget* m_treeSchemeDev = nullptr;
    QTreeWidget* m_treeAllDev = nullptr;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void CreateControls();
    void LayoutControls();
    void ShowMessage(int nString);
    void ShowMessage(const QString& text);
    void FillSchemeDevTree(const RecSchemeInfo& scheme);
    void ExpandAll(QTreeWidget* tree);
    void SaveAndReport();
    void RememberDeleted(RecSchemeInfo* pScheme);
    static RecSchemeInfo* FindDefaultScheme();
    // Writes "RecInfo.xml" when a camera joined the default strategy since the last write.
    void FlushDefaultSchemeSave();
    bool m_bDefaultSaveQueued = false;

    QLineEdit* m_editName = nullptr;
    QLineEdit* m_editSaveDate = nullptr;
    QLineEdit* m_editPath[3] = {};
    QLineEdit* m_editDetTime = nullptr;
    QComboBox* m_comboStorage = nullptr;
    QComboBox* m_comboTrigger = nullptr;
    QComboBox* m_comboStream = nullptr;
    QComboBox* m_comboFileTime = nullptr;
    QComboBox* m_comboOnOff = nullptr;
    QComboBox* m_comboPreRec = nullptr;
    QCheckBox* m_checkAudio = nullptr;
    QCheckBox* m_rowCheck[7] = {};
    QComboBox* m_rowDays[7] = {};
    QTimeEdit* m_rowFrom[7] = {};
    QTimeEdit* m_rowTo[7] = {};
    CTransparentStatic* m_labelDetTime = nullptr;
    CGdipButton m_btnBrowse[3];
    CGdipButton m_btnAddDev;
    CGdipButton m_btnRemoveDev;
    CGdipButton m_btnAddScheme;
    CGdipButton m_btnDelScheme;
    CGdipButton m_btnModify;
    // A strategy deleted while the page shows it stays valid until another one is shown.
    std::unique_ptr<RecSchemeInfo> m_pDeletedScheme;
};
