// The restore file "Config/Recover.xml": the watched windows of every user, so that each user's
// next start reopens them.
#pragma once

// Appends the logged-in user's entries to g_lstRecoverInfo. A missing or damaged file is replaced
// by the default document; an unreadable one, or one whose entries of this user hold a text
// longer than its field, is left as it is and nothing is read.
void LoadRecoverInfo();
// Replaces the logged-in user's entries in the file by g_lstRecoverInfo; writes nothing when the
// file cannot be loaded (said in the log only when the file was refused at load or a write
// fails). False when nothing was saved.
bool SaveRecoverInfo();
// Writes the default document when the file is missing (a writer that only appends entries, such
// as Pravex's, needs a file to save into). False when it was missing and could not be written.
bool WriteDefaultRecoverFile();
