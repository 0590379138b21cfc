// Files that appear whole or not at all: a file is written under a temporary name in its
// own folder and given its final name only once it is complete and on the medium, so a
// pulled stick or a power cut leaves the old file or the new one, never half of one.
#pragma once

#include <string>

// The name a file is written under until it is complete.
std::string temporary_path(const std::string& path);
// Flushes `from` to the medium, renames it to `to` (replacing an older file) and flushes
// the folder. False, with the reason on standard error, when the data could not be
// flushed or the rename failed; `from` is then left as it was.
bool commit_file(const std::string& from, const std::string& to);
// Removes a temporary that will not be completed; a missing file is no error.
void discard_file(const std::string& path);
