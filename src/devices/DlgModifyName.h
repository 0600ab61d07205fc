// The rename dialog of the device list's cloud rename: edits a device name of at most 32
// characters in the caller's buffer, which follows every change of the edit (callers act only
// on OK).
#pragma once

#include "platform/Wnd.h"

#include <cstddef>

class QLineEdit;

class CDlgModifyName : public CDialog {
public:
    enum { IDD = 355, IDC_EDIT_NAME = 1048, IDC_GROUP = 1430 };
    static constexpr int kMaxChars = 32;

    // `pszName`: the caller's text (UTF-8) of `nSize` bytes, the start value and the result.
    CDlgModifyName(char* pszName, size_t nSize, QWidget* pParent = nullptr);

    BOOL OnInitDialog() override;

    char* m_pszName;
    size_t m_nSize;
    QLineEdit* m_edName;
};
