// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Terminal.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace q480::platform
{
namespace
{
// Answers questions about the standard streams and sets how they behave for the process, through
// direct POSIX calls that keep no state here.
int fdOf(StandardStream stream)
{
    return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}
} // namespace

bool isTerminal(StandardStream stream)
{
    return isatty(fdOf(stream)) == 1;
}

int terminalColumns(StandardStream stream)
{
    winsize size {};
    // Zero columns means that the width is unknown.
    if (!isTerminal(stream) || ioctl(fdOf(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return int(size.ws_col);
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

bool redirectStandardError(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Text still buffered goes to the old target, before descriptor 2 is pointed at the file.
    std::fflush(stderr);
    const bool moved = dup2(fd, STDERR_FILENO) == STDERR_FILENO;
    close(fd);
    return moved;
}

} // namespace q480::platform
