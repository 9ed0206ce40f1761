// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which process serves a Unix stream socket: the panel's instance socket,
// PipeWire's. Connects once and asks the kernel for the peer's credentials.
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace q480test
{
// The process id of whoever accepts on `path`; 0 when nobody does.
inline pid_t socketPeer(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return 0;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    ucred cred {};
    socklen_t length = sizeof cred;
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                    && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0;
    close(fd);
    return ok ? cred.pid : 0;
}
} // namespace q480test
