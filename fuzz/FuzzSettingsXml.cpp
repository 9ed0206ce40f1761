// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer: the settings file reader over any bytes. It must end (no
// recursion, one pass), and what it returns must be whole keys: a non-empty
// name, and text that is valid UTF-8 without NUL bytes.
#include "SettingsXml.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace
{
bool validText(const std::string& s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2
                                    : (c & 0xF0) == 0xE0   ? 3
                                    : (c & 0xF8) == 0xF0   ? 4
                                                           : 0;
        if (c == 0 || n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<SettingsXmlEntry> entries;
    parseSettingsXml(std::string_view(reinterpret_cast<const char*>(data), size), entries);
    for (auto& e : entries)
        if (e.name.empty() || !validText(e.name) || !validText(e.value) || e.value.size() > size)
            std::abort();
    return 0;
}
