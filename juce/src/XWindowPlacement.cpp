// SPDX-License-Identifier: GPL-3.0-or-later
// Window placement, size hints and always on top for JUCE's X11 windows
// (juce/patches/0006-window-placement-and-always-on-top.patch): members of
// juce::XWindowSystem that the patch declares. Not compiled on its own: the
// patched juce_linux_XWindowSystem.cpp includes it at its end, so the file's
// own helpers (getPeerFor, addAtomIfExists, ...) are in scope.
namespace juce
{
// The whole of WM_NORMAL_HINTS in one write, so that no part of it is
// lost to another: the place (USPosition and USSize, static gravity: the
// position is the client area's), and the client area's size limits and
// aspect ratio as the constrainer gives them. The constrainer is asked, not
// read: it is handed the outer rectangle (frame included, as
// ComponentBoundsConstrainer::setBoundsForComponent does) of a tiny and of a
// huge client area, and what it gives back, less the frame, is the smallest
// and the largest client area. A constrainer whose limits are the client
// area's and one whose limits include the frame both come out right. With a
// fixed aspect ratio, the largest client area gives the ratio (PAspect).
// The caller holds the display lock.
void XWindowSystem::writeNormalHints(::Window windowH, ComponentPeer& peer, Rectangle<int> physicalBounds,
                                     bool alsoWhenLimitsUnchanged) const
{
    // ICCCM's WM_SIZE_HINTS: 18 32-bit items in this order.
    enum
    {
        flagsItem,
        xItem,
        yItem,
        widthItem,
        heightItem,
        minWidthItem,
        minHeightItem,
        maxWidthItem,
        maxHeightItem,
        widthIncItem,
        heightIncItem,
        minAspectXItem,
        minAspectYItem,
        maxAspectXItem,
        maxAspectYItem,
        baseWidthItem,
        baseHeightItem,
        gravityItem,
        itemCount
    };
    long hints[itemCount] = {};

    hints[flagsItem] = USPosition | USSize | PWinGravity;
    hints[xItem] = physicalBounds.getX();
    hints[yItem] = physicalBounds.getY();
    hints[widthItem] = physicalBounds.getWidth();
    hints[heightItem] = physicalBounds.getHeight();
    hints[gravityItem] = StaticGravity;

    if ((peer.getStyleFlags() & ComponentPeer::windowIsResizable) == 0)
    {
        hints[minWidthItem] = hints[maxWidthItem] = physicalBounds.getWidth();
        hints[minHeightItem] = hints[maxHeightItem] = physicalBounds.getHeight();
        hints[flagsItem] |= PMinSize | PMaxSize;
    }
    else if (auto* c = peer.getConstrainer())
    {
        const auto frame = peer.getFrameSizeIfPresent() ? *peer.getFrameSizeIfPresent() : BorderSize<int>();
        const Rectangle<int> anywhere(-(1 << 29), -(1 << 29), 1 << 30, 1 << 30);
        const auto clientAreaFor = [&](int side) {
            auto outer = frame.addedTo(Rectangle<int>(0, 0, side, side));
            const auto previous = outer;
            c->checkBounds(outer, previous, anywhere, false, false, true, true);
            return frame.subtractedFrom(outer);
        };
        const auto smallest = clientAreaFor(1);
        const auto largest = clientAreaFor(1 << 24);
        const auto factor = peer.getPlatformScaleFactor();

        hints[minWidthItem] = jmax(1, (int) (factor * smallest.getWidth()));
        hints[minHeightItem] = jmax(1, (int) (factor * smallest.getHeight()));
        hints[maxWidthItem] = jmax(1, (int) (factor * largest.getWidth()));
        hints[maxHeightItem] = jmax(1, (int) (factor * largest.getHeight()));
        hints[flagsItem] |= PMinSize | PMaxSize;

        // A pixel of rounding either way (at the largest size): window
        // managers compute the other side from the ratio and truncate, and
        // sizes the program sets itself (610 x 508 at 770:641) stay as set.
        if (c->getFixedAspectRatio() > 0.0)
        {
            hints[minAspectXItem] = hints[maxWidthItem];
            hints[minAspectYItem] = hints[maxHeightItem] + 1;
            hints[maxAspectXItem] = hints[maxWidthItem] + 1;
            hints[maxAspectYItem] = hints[maxHeightItem];
            hints[flagsItem] |= PAspect;
        }
    }

    if (!alsoWhenLimitsUnchanged)
    {
        XWindowSystemUtilities::GetXProperty prop(display, windowH, XA_WM_NORMAL_HINTS, 0, itemCount, false, XA_WM_SIZE_HINTS);

        if (prop.success && prop.actualFormat == 32 && prop.numItems == (unsigned long) itemCount)
        {
            long current[itemCount];
            memcpy(current, prop.data, sizeof(current));

            // The place is the window's own geometry; only a change of the
            // rest is worth a write.
            current[xItem] = hints[xItem];
            current[yItem] = hints[yItem];
            current[widthItem] = hints[widthItem];
            current[heightItem] = hints[heightItem];

            if (memcmp(current, hints, sizeof(hints)) == 0)
                return;
        }
    }

    xchangeProperty(windowH, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, hints, itemCount);
}

// The state a window is mapped with. Window managers remove
// _NET_WM_STATE when a window is withdrawn (EWMH), so it is written again
// before every map: a window that was above others is above again when it
// is shown next.
void XWindowSystem::writeNetWmState(::Window windowH, int styleFlags) const
{
    if (atoms.windowState != None)
    {
        std::vector<Atom> netStateHints;

        addAtomIfExists((styleFlags & ComponentPeer::windowAppearsOnTaskbar) == 0, "_NET_WM_STATE_SKIP_TASKBAR", display, netStateHints);
        addAtomIfExists(getPeerFor(windowH)->getComponent().isAlwaysOnTop(), "_NET_WM_STATE_ABOVE", display, netStateHints);

        auto numHints = (int) netStateHints.size();

        if (numHints > 0)
            xchangeProperty(windowH, atoms.windowState, XA_ATOM, 32, netStateHints.data(), numHints);
        else
            X11Symbols::getInstance()->xDeleteProperty(display, windowH, atoms.windowState);
    }
}

// Run before a top-level window is mapped, while it is withdrawn (the
// window manager reads all of this at the map): its state, its type, the
// window it is transient for, and its place with the size hints.
void XWindowSystem::prepareToMap(::Window windowH, Rectangle<int> physicalBounds, bool fullScreen) const
{
    auto* peer = getPeerFor(windowH);

    if (peer == nullptr)
        return;

    XWindowSystemUtilities::ScopedXLock xLock;

    XWindowAttributes attributes {};

    if (X11Symbols::getInstance()->xGetWindowAttributes(display, windowH, &attributes) == 0
        || attributes.map_state != IsUnmapped || attributes.override_redirect)
        return;

    const auto styleFlags = peer->getStyleFlags();
    writeNetWmState(windowH, styleFlags);

    // A window that keeps a fixed aspect ratio cannot fill a tile. Tiling
    // window managers (sway for one) float a window that lists a utility
    // type anywhere in its types; the others take the first type they know,
    // normal, as before.
    if (atoms.windowType != None && (styleFlags & ComponentPeer::windowHasTitleBar) != 0
        && (styleFlags & ComponentPeer::windowIsResizable) != 0
        && peer->getConstrainer() != nullptr && peer->getConstrainer()->getFixedAspectRatio() > 0.0)
    {
        const Atom types[] { XWindowSystemUtilities::Atoms::getCreating(display, "_NET_WM_WINDOW_TYPE_NORMAL"),
                             XWindowSystemUtilities::Atoms::getCreating(display, "_NET_WM_WINDOW_TYPE_UTILITY") };
        xchangeProperty(windowH, atoms.windowType, XA_ATOM, 32, types, 2);
    }

    // A dialog or an alert belongs to the window it was opened over: it is
    // transient for the active window of this program (window managers keep
    // it above that window and out of the task bar; tiling ones float it).
    auto& component = peer->getComponent();

    if (dynamic_cast<DialogWindow*>(&component) != nullptr || dynamic_cast<AlertWindow*>(&component) != nullptr)
    {
        ::Window owner = 0;

        if (auto* active = TopLevelWindow::getActiveTopLevelWindow())
            if (active != &component)
                if (auto* activePeer = dynamic_cast<LinuxComponentPeer*>(active->getPeer()))
                    owner = activePeer->getWindowHandle();

        if (owner != 0)
            xchangeProperty(windowH, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, &owner, 1);
        else
            X11Symbols::getInstance()->xDeleteProperty(display, windowH, XA_WM_TRANSIENT_FOR);
    }

    // Placed where the component is: window managers place a mapped window
    // themselves unless it says where it wants to be.
    if (!fullScreen)
    {
        writeNormalHints(windowH, *peer, physicalBounds, true);
        X11Symbols::getInstance()->xMoveResizeWindow(display, windowH, physicalBounds.getX(), physicalBounds.getY(),
                                                     (unsigned int) jmax(1, physicalBounds.getWidth()),
                                                     (unsigned int) jmax(1, physicalBounds.getHeight()));
    }
}

// Always on top changed in place, through the window manager, rather
// than by creating the window anew (a new window id, placed anew, its frame
// shifting it). A withdrawn window carries it into its next map.
void XWindowSystem::setAlwaysOnTop(::Window windowH, bool shouldBeOnTop) const
{
    auto* peer = getPeerFor(windowH);

    if (peer == nullptr)
        return;

    XWindowSystemUtilities::ScopedXLock xLock;

    XWindowAttributes attributes {};

    if (X11Symbols::getInstance()->xGetWindowAttributes(display, windowH, &attributes) == 0)
        return;

    if (attributes.map_state == IsUnmapped)
    {
        writeNetWmState(windowH, peer->getStyleFlags());
        return;
    }

    const auto above = XWindowSystemUtilities::Atoms::getCreating(display, "_NET_WM_STATE_ABOVE");

    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = windowH;
    ev.xclient.format = 32;
    ev.xclient.message_type = atoms.windowState;
    ev.xclient.data.l[0] = shouldBeOnTop ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
    ev.xclient.data.l[1] = (long) above;
    ev.xclient.data.l[2] = 0;
    ev.xclient.data.l[3] = 1; // from an application

    X11Symbols::getInstance()->xSendEvent(display, X11Symbols::getInstance()->xRootWindow(display, X11Symbols::getInstance()->xDefaultScreen(display)),
                                          False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}
} // namespace juce
