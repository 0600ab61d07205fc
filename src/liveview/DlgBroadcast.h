// The voice broadcast page (tab 6 of the system settings frame, local login only): the devices a
// broadcast speaks to and its codec, kept in "Config/BroadcastInfo.xml". The tool bar's broadcast
// button reads the list and the codec; OK while a broadcast runs ends it first.
#pragma once

#include "platform/Text.h"
#include "platform/Wnd.h"

#include <list>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
struct DevInfoRecord;

// A broadcast device, by the key of its record. The record is looked up at each use, so a device
// deleted from the device list is skipped, never read.
struct BroadcastEntry {
    char DevId[Utf8Room(256)] = {};
    char DevName[Utf8Room(256)] = {};
};

// The record of a broadcast device (same DevId and DevName, never an NVR itself), or null.
DevInfoRecord* FindBroadcastRecord(const BroadcastEntry& entry);

// "Config/BroadcastInfo.xml" without widgets: reads the list and the codec (0 G.711, 1 AAC);
// 0 read, -1 when the default document was written (or the file refused) and nothing changed.
int LoadBroadcastFile(std::list<BroadcastEntry>& lst, int& nAudioCodec);
// Writes the list and the codec into the file, which must load; false when it was not written.
bool SaveBroadcastFile(const std::list<BroadcastEntry>& lst, int nAudioCodec);

class CDlgBroadcast : public CDialog {
public:
    enum {
        IDD = 337,
        IDC_OK = 1000,
        IDC_ADD = 1144,
        IDC_REMOVE = 1145,
        IDC_LABEL_BROADCAST = 1374,
        IDC_LABEL_DEVICE = 1375,
        IDC_TREE_BROADCAST = 1376,
        IDC_TREE_DEVICE = 1377,
        IDC_G711 = 1378,
        IDC_AAC = 1379,
        IDC_AUDIO_FRAME = 1386,
        IDC_LABEL_FORMAT = 1387,
    };
    static constexpr UINT_PTR TIMER_LOAD_BROADCAST = 1020;

    explicit CDlgBroadcast(QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

    void InitTrees();
    void FillDevTree();
    void FillBroadcastTree();
    void OnOK();
    void OnBnClickedBtnAdd();
    void OnBnClickedBtnRemove();
    // A click on an item of either tree: its children's boxes follow the item's box.
    int OnNMClickDevTree(QTreeWidgetItem* pItem);
    int OnNMClickBroadcastTree(QTreeWidgetItem* pItem);
    int LoadBroadcastInfo();
    // True when the file was written.
    bool SaveBroadcastInfo();

    QTreeWidget* m_treeBroadcast = nullptr;
    QTreeWidget* m_treeDevice = nullptr;
    QTreeWidgetItem* m_hBroadcastRoot = nullptr;
    std::list<BroadcastEntry> m_lstBroadcast;
    int m_nAudioCodec = 0;
    QRadioButton* m_pG711 = nullptr;
    QRadioButton* m_pAac = nullptr;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    int ClickItem(QTreeWidget* pTree, QTreeWidgetItem* pItem);
    void AddBroadcastItem(const DevInfoRecord& rec);
    static void ExpandAll(QTreeWidget* pTree);

    QLabel* m_pLabelBroadcast = nullptr;
    QLabel* m_pLabelDevice = nullptr;
    QGroupBox* m_pFrame = nullptr;
    QLabel* m_pLabelFormat = nullptr;
    QPushButton* m_pBtnAdd = nullptr;
    QPushButton* m_pBtnRemove = nullptr;
    QPushButton* m_pBtnOk = nullptr;
};
