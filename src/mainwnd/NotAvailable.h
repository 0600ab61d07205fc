// Calls into subsystems that are not part of the program yet. Each such place in the main window,
// the login and the start road logs what did not happen, so nothing pretends to have worked.
#pragma once

void LogNotAvailable(const char* what);
