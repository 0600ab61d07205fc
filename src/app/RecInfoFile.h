// The record scheme file "Config/RecInfo.xml".
#pragma once

// Appends one new scheme per "RecScheme" of the file to g_lstRecSchemeInfo, its devices bound to
// the records of g_lstDevInfo (load the devices first). A missing or damaged file is replaced by
// the default document; an unreadable one, or one holding a text longer than its field, is left
// as it is and nothing is read.
void LoadRecInfo();
// Rewrites the whole file from g_lstRecSchemeInfo; a file that cannot be loaded is left alone.
// False, logged, when nothing was saved.
bool SaveRecInfo();
