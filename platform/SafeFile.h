// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The small files the programs keep for the user (the settings file, presets,
// the login entry): read bounded and without blocking, replaced whole, and a
// broken one kept aside before it is replaced.
//
// Reading never waits and never takes more than its bound: a FIFO, a device
// node, a socket or a folder at the path (or at the end of a link) is refused
// at once, without being opened, and a file larger than the bound, whatever size it claims, is
// refused after at most bound + 1 bytes.
//
// Replacing writes the new text to a temporary file beside the target
// (".<name>.XXXXXXXX", eight hex digits), syncs it, gives it the old file's
// permission bits and renames it over the target, then syncs the folder. At
// every moment the path holds either the old file or the new one, whole: a
// full disk, a size limit or a process killed in mid-write leaves the old
// file as it was (and, after a kill, a temporary file that
// removeInterruptedWrites clears at the next run).
//
// Paths are absolute, UTF-8. Any thread; no state. One backend, the real one
// (linux/SafeFile_linux.cpp): tests use real temporary folders.
#include <cstdint>
#include <string>

namespace q480::platform::safefile
{
enum class ReadResult
{
    ok,
    missing,    // nothing at the path (or a link to nothing)
    notRegular, // a folder, a FIFO, a device, a socket
    tooLarge,   // more than maxBytes, whatever the file claims its size is
    failed,     // cannot be opened (no permission) or read
};

// Reads the regular file at path (following links) into out, opened without
// blocking and never more than maxBytes + 1 bytes of it. out is empty unless
// the result is ok.
ReadResult readBounded(const std::string& path, int64_t maxBytes, std::string& out);

// The outcome of a change on disk: 0, or the errno of the step that failed
// (EISDIR for a folder at the target, ELOOP for a link loop, ENOENT for a
// missing folder, EACCES for a folder without write permission, ENOSPC or
// EFBIG for a write cut short).
struct Result
{
    int error = 0;
    explicit operator bool() const noexcept { return error == 0; }
    std::string reason() const; // the system's text for error
};

// The path a write must replace: the path itself, or the final target when it
// is a symbolic link (a dotfile manager's), which may not exist yet. Empty for
// a link loop or a link that cannot be read.
std::string resolveLinks(std::string path);

// A fresh name ".<name>.XXXXXXXX" (eight hex digits) beside path, for the
// temporary files of a write.
std::string temporaryNameBeside(const std::string& path);

// Removes the temporary files that writes of path cut short by a crash or a
// kill left beside it: regular files named as temporaryNameBeside names them
// (with one to eight hex digits, as earlier versions named them too).
void removeInterruptedWrites(const std::string& path);

// Replaces target (a resolved path, not a link) with text, as described
// above. The file keeps its permission bits (plus read access for its owner,
// so that it can be read again) and, where the system lets us, its owner and
// group; a new file gets 0644 less the umask. Until it is renamed into place
// the new text is readable by its owner only. The folder must exist. On failure target is untouched
// and no temporary file is left; a folder at target is never replaced. The
// folder's sync is best effort: once the rename is done the new file is what
// the path holds, and that is reported.
Result replaceWhole(const std::string& target, const std::string& text);

// replaceWhole of the file path names: through links, their final target.
Result replaceFile(const std::string& path, const std::string& text);

// Where setAside keeps a broken file: "<path>.broken".
std::string setAsideName(const std::string& path);

// Keeps whatever is at path as setAsideName(path), replacing an older copy
// there (one copy, the newest). The original stays until a replace takes its
// place when the file system allows a second name for it (no read access and
// no room for the data are needed), else it is moved there. Success too when
// nothing is at path any more.
Result setAside(const std::string& path);

// Removes the file at path (a link itself, not its target) and syncs the
// folder, so the removal outlasts a power cut. Success when nothing is there.
Result removeFile(const std::string& path);
} // namespace q480::platform::safefile
