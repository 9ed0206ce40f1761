// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into test programs that need the umockdev preload: before main(), a
// program not yet under the preload restarts itself through umockdev-wrapper
// with the same arguments. The sanitizer runtimes want to come first among
// preloaded libraries; umockdev's preload is harmless beside them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct ReexecUnderUmockdev
{
    ReexecUnderUmockdev()
    {
        const char* preload = std::getenv("LD_PRELOAD");
        if ((preload != nullptr && std::strstr(preload, "umockdev") != nullptr) || std::getenv("Q480_UMOCKDEV_REEXEC") != nullptr)
            return;
        setenv("Q480_UMOCKDEV_REEXEC", "1", 1);
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan.empty() ? std::string() : asan + ":").append("verify_asan_link_order=0").c_str(), 1);

        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args { "umockdev-wrapper" };
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return;
        args.emplace_back(self, size_t(n));
        size_t pos = all.find('\0'); // skip argv[0]
        while (pos != std::string::npos && pos + 1 < all.size())
        {
            const size_t end = all.find('\0', pos + 1);
            args.push_back(all.substr(pos + 1, end - pos - 1));
            pos = end;
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        execvp("umockdev-wrapper", argv.data());
        std::perror("umockdev-wrapper"); // not installed: the tests report it
    }
} reexec;
}
