// The restore file "Config/Recover.xml": the watched windows of every user, so that each user's
// next start reopens them.
#pragma once

// Appends the logged-in user's entries to g_lstRecoverInfo. A file that cannot be loaded is
// replaced by the default document.
void LoadRecoverInfo();
// Replaces the logged-in user's entries in the file by g_lstRecoverInfo; says nothing and writes
// nothing when the file cannot be loaded.
void SaveRecoverInfo();
