// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the framework's accessibility calls meet the desktop bridge. The
// patched framework (juce/patches/0007-linux-accessibility-hooks.patch) forwards every event of
// every accessibility handler to `installed`, which the bridge sets while it
// runs; with nothing installed the calls do nothing, as the framework's own
// Linux stubs did. Message thread throughout.
//
// `destroyed` comes from the handler's destructor: by then only its address
// may be used (no virtual call, not its component).
namespace juce
{
class AccessibilityHandler;
class String;
} // namespace juce

namespace q480::platform::a11y_hooks
{
enum class Event
{
    created,
    destroyed,
    movedOrResized,
    focusChanged,
    windowOpened,
    windowClosed,
    valueChanged,
    titleChanged,
    structureChanged,
    textSelectionChanged,
    textChanged,
    rowSelectionChanged
};

struct Hooks
{
    virtual ~Hooks() = default;
    virtual void event(const juce::AccessibilityHandler&, Event) = 0;
    virtual void announcement(const juce::String&) = 0;
};

// Defined in the patched framework; null unless a bridge runs.
extern Hooks* installed;
} // namespace q480::platform::a11y_hooks
