// Where the program lives: the executable path and the program folder that holds Config, logs,
// alarm logs, map data, pictures and the crash report.
#pragma once

#include <string>

// Full path of the running executable ("" when it cannot be read).
std::string GetModuleFilePath();

// The program folder with a trailing '/': $QV_HOME when set, else the executable's folder.
std::string GetAppFolder();

// Base name of the running executable ("QV", "Pravex", ...).
std::string GetModuleBaseName();
