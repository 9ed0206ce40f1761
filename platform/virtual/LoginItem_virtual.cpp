// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual login-item list in memory; same matching rules as the Linux backend.
#include "platform/virtual/LoginItem_virtual.h"

#include <mutex>

namespace q480::platform
{
namespace
{
// Holds the login-item list in process memory behind one lock. The functions that take an
// executable find its entry through findOurs() and read or change the list; the overloads without
// one pass on the running executable. The VirtualLoginItems functions copy, extend and clear the
// same list.
std::mutex listLock;
std::vector<VirtualLoginItems::Entry> list;

juce::File entryLocation(size_t index)
{
    // The location follows the entry's position, so it shifts: the entry at /virtual-login-items/2
    // moves to /1 once an earlier one is erased.
    return juce::File("/virtual-login-items/" + juce::String((int) index));
}

// Index of the first entry of ours, or -1. Caller holds listLock.
int findOurs(const juce::File& executable)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].hidden && list[i].program == executable)
            return (int) i;
    return -1;
}
} // namespace

std::optional<LoginItemEntry> getLoginItem(const juce::File& executable)
{
    std::lock_guard<std::mutex> g(listLock);
    auto i = findOurs(executable);
    if (i < 0)
        return std::nullopt;
    return LoginItemEntry { entryLocation((size_t) i) };
}

void setLaunchAtLogin(bool launch, const juce::File& executable)
{
    std::lock_guard<std::mutex> g(listLock);
    auto i = findOurs(executable);
    // Switching on twice adds one entry, but a hidden entry for the program does not count and
    // gets a visible one beside it.
    if (launch && i < 0)
        list.push_back({ executable, false });
    else if (!launch && i >= 0)
        list.erase(list.begin() + i);
}

bool mendLoginItem(const juce::File& executable)
{
    std::lock_guard<std::mutex> g(listLock);
    if (findOurs(executable) >= 0)
        return false;
    // Points the first visible entry with the same file name at this executable if its program no
    // longer exists, as when /old/app became /new/app.
    for (auto& e : list)
        if (!e.hidden && e.program.getFileName() == executable.getFileName() && !e.program.existsAsFile())
        {
            e.program = executable;
            return true;
        }
    return false;
}

std::optional<LoginItemEntry> getLoginItem()
{
    return getLoginItem(juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}

void setLaunchAtLogin(bool launch)
{
    setLaunchAtLogin(launch, juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}

bool mendLoginItem()
{
    return mendLoginItem(juce::File::getSpecialLocation(juce::File::currentExecutableFile));
}

std::vector<VirtualLoginItems::Entry> VirtualLoginItems::entries()
{
    std::lock_guard<std::mutex> g(listLock);
    return list;
}

void VirtualLoginItems::add(Entry entry)
{
    std::lock_guard<std::mutex> g(listLock);
    list.push_back(std::move(entry));
}

void VirtualLoginItems::reset()
{
    std::lock_guard<std::mutex> g(listLock);
    list.clear();
}

} // namespace q480::platform
