// The plain system message box. When QV_AUTOANSWER is set (headless runs and tests) the box is
// not shown: its text goes to stderr and the default answer is returned at once.
#pragma once

#include "platform/WinTypes.h"

#include <QString>

class QWidget;

enum MessageBoxKind { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4 };
// Added to a kind: the box shows the warning (exclamation) icon.
constexpr int MB_ICONEXCLAMATION = 0x30;
// Added to a kind: the box shows the question icon.
constexpr int MB_ICONQUESTION = 0x20;

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, int kind = MB_OK);
