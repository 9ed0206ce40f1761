// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and replacing the small files that hold the user's mixer settings:
// the settings file and the preset files. Both are read bounded and without
// blocking, and replaced whole through a temporary file beside them, so a
// failed or interrupted write leaves the old file as it was.
//
// Paths are absolute, UTF-8. Any thread; no state.
#include <cstdint>
#include <string>

namespace mixerfile
{
enum class ReadResult
{
    ok,
    missing,    // nothing at the path (or a link to nothing)
    notRegular, // a folder, a FIFO, a device, a socket
    tooLarge,   // more than maxBytes, whatever the file claims its size is
    failed,     // cannot be opened (no permission) or read
};

// Reads the regular file at path (following links), opened without blocking
// (a FIFO or a device is never waited on) and never more than maxBytes + 1
// bytes of it.
ReadResult readBounded(const std::string& path, int64_t maxBytes, std::string& out);

// The path a write must replace: the path itself, or the final target when it
// is a symbolic link (a dotfile manager's), which may not exist yet. Empty for
// a link loop or a link that cannot be read.
std::string resolveLinks(std::string path);

// A fresh name ".<name>.XXXXXXXX" (eight hex digits) beside path, for the
// temporary files of a write.
std::string temporaryNameBeside(const std::string& path);

// Removes the temporary files that writes of path cut short by a crash or a
// kill left beside it: regular files named as temporaryNameBeside names them.
void removeInterruptedWrites(const std::string& path);

// Writes text to a temporary file beside target (a resolved path, not a
// link), syncs it and renames it over target, which keeps its permission bits
// plus read access for its owner. The folder must exist. False, with target
// untouched and no temporary file left, when any step fails; a folder at
// target is never replaced.
bool replaceWhole(const std::string& target, const std::string& text);
} // namespace mixerfile
