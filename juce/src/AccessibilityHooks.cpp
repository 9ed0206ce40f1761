// SPDX-License-Identifier: GPL-3.0-or-later
// JUCE's native accessibility hooks on Linux, which the framework leaves as
// empty stubs, forwarded to the desktop bridge of the platform layer
// (platform/AccessibilityHooks.h) while one runs
// (juce/patches/0007-linux-accessibility-hooks.patch). Not compiled on its
// own: the patched juce_gui_basics.cpp includes it after the module's
// sources. Message thread.
#include "platform/AccessibilityHooks.h"

// Turns JUCE's accessibility notifications into calls on one installed hooks object. Public and
// internal events arrive through two separate switches, are translated into the bridge's single
// event type and leave through one helper; announcements go to the hooks directly. The pointer
// defined here is the state they share: it starts null, and whatever arrives while it is null is
// dropped, not queued.
q480::platform::a11y_hooks::Hooks* q480::platform::a11y_hooks::installed = nullptr;

namespace juce
{
// Gives the std::unique_ptr returned by createNativeImpl a complete type to delete; no instance is
// made here.
class AccessibilityHandler::AccessibilityNativeImpl
{
public:
    AccessibilityNativeImpl(AccessibilityHandler&) {}
};

static void q480AccessibilityEvent(const AccessibilityHandler& handler, q480::platform::a11y_hooks::Event event)
{
    if (auto* hooks = q480::platform::a11y_hooks::installed)
        hooks->event(handler, event);
}

// The switch has no default, so an event value without a case of its own would be dropped
// silently.
void AccessibilityHandler::notifyAccessibilityEvent(AccessibilityEvent event) const
{
    using E = q480::platform::a11y_hooks::Event;
    switch (event)
    {
        case AccessibilityEvent::valueChanged: q480AccessibilityEvent(*this, E::valueChanged); break;
        case AccessibilityEvent::titleChanged: q480AccessibilityEvent(*this, E::titleChanged); break;
        case AccessibilityEvent::structureChanged: q480AccessibilityEvent(*this, E::structureChanged); break;
        case AccessibilityEvent::textSelectionChanged: q480AccessibilityEvent(*this, E::textSelectionChanged); break;
        case AccessibilityEvent::textChanged: q480AccessibilityEvent(*this, E::textChanged); break;
        case AccessibilityEvent::rowSelectionChanged: q480AccessibilityEvent(*this, E::rowSelectionChanged); break;
    }
}

// The priority is left unnamed because the hooks take only the text: announcements of every
// priority reach them alike.
void AccessibilityHandler::postAnnouncement(const String& text, AnnouncementPriority)
{
    if (auto* hooks = q480::platform::a11y_hooks::installed)
        hooks->announcement(text);
}

AccessibilityNativeHandle* AccessibilityHandler::getNativeImplementation() const { return nullptr; }
void notifyAccessibilityEventInternal(const AccessibilityHandler& handler, InternalAccessibilityEvent event)
{
    using E = q480::platform::a11y_hooks::Event;
    switch (event)
    {
        case InternalAccessibilityEvent::elementCreated: q480AccessibilityEvent(handler, E::created); break;
        // JUCE sends this from the handler's destructor, so the hooks may use the reference during
        // the call but must not keep it.
        case InternalAccessibilityEvent::elementDestroyed: q480AccessibilityEvent(handler, E::destroyed); break;
        case InternalAccessibilityEvent::elementMovedOrResized: q480AccessibilityEvent(handler, E::movedOrResized); break;
        case InternalAccessibilityEvent::focusChanged: q480AccessibilityEvent(handler, E::focusChanged); break;
        case InternalAccessibilityEvent::windowOpened: q480AccessibilityEvent(handler, E::windowOpened); break;
        case InternalAccessibilityEvent::windowClosed: q480AccessibilityEvent(handler, E::windowClosed); break;
    }
}

// A null result is enough, since events carry the handler itself and need no native object beside
// it.
std::unique_ptr<AccessibilityHandler::AccessibilityNativeImpl> AccessibilityHandler::createNativeImpl(AccessibilityHandler&)
{
    return nullptr;
}
} // namespace juce
