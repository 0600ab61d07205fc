// The record scheme file "Config/RecInfo.xml".
#pragma once

// Appends one new scheme per "RecScheme" of the file to g_lstRecSchemeInfo, its devices bound to
// the records of g_lstDevInfo (load the devices first). A file that cannot be loaded is replaced
// by the default document.
void LoadRecInfo();
// Rewrites the whole file from g_lstRecSchemeInfo; a file that cannot be loaded is left alone.
void SaveRecInfo();
