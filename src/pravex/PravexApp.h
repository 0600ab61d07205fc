// Pravex's application object: language, command-line switches, the confirmation and the
// dialog's run.
#pragma once

#include "platform/WinTypes.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class CPravexDlg;

class CPravexApp {
public:
    explicit CPravexApp(std::vector<std::string> args);

    // False when the program ends (every road but a start as an automation server).
    bool InitInstance();
    // The exit status: 0, or 1 when the files could not be written (QV held the folder, or
    // writing failed).
    int ExitInstance();

    UINT StringBase() const { return m_nBase; }

    // The yes/no question (IDYES or IDNO); a message box unless a test answers.
    std::function<int(const QString& text)> m_fnAsk;
    // Runs the dialog modally; tests drive it themselves.
    std::function<void(CPravexDlg& dlg)> m_fnRunDialog;
    // The notice that QV is running; a message box unless a test takes it.
    std::function<void(const QString& text)> m_fnNotify;

private:
    // True when the command line holds a registration or automation switch; `result` then says
    // what InitInstance returns.
    bool HandleComSwitches(bool& result);

    std::vector<std::string> m_args;
    UINT m_nBase = 0;
    int m_nExitCode = 0;
};
