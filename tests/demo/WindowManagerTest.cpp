// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's window under real window managers (openbox, xfwm4) and under
// none: the real panel under the real Linux backends with the virtual Q480
// plugged in (the options of the File menu need a device), each test with its
// own X server. A user's corner drag keeps the 770:641 picture and the size
// limits, the window comes back where it was after close + show and after a
// restart, Always on Top is changed on the same window in place, and a run
// whose window was never shown leaves the stored place alone.
#include "DemoTestSupport.h"
#include "RunProgram.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

using namespace demotest;
using namespace std::chrono_literals;

namespace
{
constexpr const char* panelTitle = "Q480 Control Panel";

// What the X server and the window manager say about one window.
struct WindowState
{
    juce::String id; // decimal, as xdotool prints it
    bool viewable = false;
    juce::Rectangle<int> client; // the client area in root coordinates
    juce::BorderSize<int> frame; // _NET_FRAME_EXTENTS
    juce::String netState;       // _NET_WM_STATE as xprop prints it
};

juce::String run(const juce::StringArray& args)
{
    return runProgram(args, false).output;
}

int numberAfter(const juce::String& text, const juce::String& label)
{
    return text.fromFirstOccurrenceOf(label, false, false).trimStart().getIntValue();
}

// The panel's main window (by its title; the About dialog and the status
// item's window have other names), or an empty id.
WindowState panelWindow()
{
    WindowState w;
    // xdotool's search ends with an X error when a window goes while it
    // walks the tree: ask again.
    for (int attempt = 0; attempt < 10 && w.id.isEmpty(); ++attempt)
    {
        const auto out = runProgram({ "xdotool", "search", "--name", juce::String("^") + panelTitle + "$" }).output;
        if (out.contains("X Error"))
            continue;
        w.id = juce::StringArray::fromLines(out)[0].trim();
        if (!w.id.containsOnly("0123456789"))
            w.id = {};
        if (out.trim().isEmpty())
            break;
    }
    if (w.id.isEmpty())
        return w;
    const auto info = run({ "xwininfo", "-id", w.id });
    w.viewable = info.contains("IsViewable");
    w.client = { numberAfter(info, "Absolute upper-left X:"), numberAfter(info, "Absolute upper-left Y:"),
                 numberAfter(info, "Width:"), numberAfter(info, "Height:") };
    const auto extents = run({ "xprop", "-id", w.id, "_NET_FRAME_EXTENTS" }).fromFirstOccurrenceOf("=", false, false);
    juce::StringArray e;
    e.addTokens(extents, ",", "");
    if (e.size() == 4) // left, right, top, bottom
        w.frame = { e[2].trim().getIntValue(), e[0].trim().getIntValue(), e[3].trim().getIntValue(), e[1].trim().getIntValue() };
    w.netState = run({ "xprop", "-id", w.id, "_NET_WM_STATE" });
    return w;
}

// A visible window whose name contains `name`, or an empty id.
juce::String visibleWindow(const juce::String& name)
{
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        const auto out = runProgram({ "xdotool", "search", "--onlyvisible", "--name", name }).output;
        if (out.contains("X Error"))
            continue;
        const auto id = juce::StringArray::fromLines(out)[0].trim();
        return id.containsOnly("0123456789") ? id : juce::String();
    }
    return {};
}

juce::Rectangle<int> clientArea(const juce::String& id)
{
    const auto info = run({ "xwininfo", "-id", id });
    return { numberAfter(info, "Absolute upper-left X:"), numberAfter(info, "Absolute upper-left Y:"),
             numberAfter(info, "Width:"), numberAfter(info, "Height:") };
}

// The window `id` is transient for (WM_TRANSIENT_FOR), as a decimal id.
juce::String ownerOf(const juce::String& id)
{
    const auto out = run({ "xprop", "-id", id, "WM_TRANSIENT_FOR" });
    if (!out.contains("window id # "))
        return {};
    return juce::String(out.fromFirstOccurrenceOf("window id # ", false, false).trim().getHexValue64());
}

bool xdotool(const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray(args);
    return runProgram(command).exitCode == 0;
}

// A press at `from`, a move in steps to `from + by` and a release, as a hand
// on the mouse does.
void dragPointer(juce::Point<int> from, juce::Point<int> by)
{
    xdotool({ "mousemove", "--sync", juce::String(from.x), juce::String(from.y) });
    xdotool({ "mousedown", "1" });
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i)
        xdotool({ "mousemove", "--sync", juce::String(from.x + by.x * i / steps), juce::String(from.y + by.y * i / steps) });
    xdotool({ "mouseup", "1" });
}

// The client area keeps 770:641 (its height within a pixel and a half of
// width * 641 / 770: window managers round and truncate) and 560 x 466 ..
// 770 x 641.
::testing::AssertionResult fitsThePicture(juce::Rectangle<int> client)
{
    const int w = client.getWidth(), h = client.getHeight();
    const bool inLimits = w >= 560 && w <= 770 && h >= 466 && h <= 641;
    const bool keepsRatio = std::abs(w * 641 - h * 770) * 2 <= 770 * 3;
    if (inLimits && keepsRatio)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << w << " x " << h << (inLimits ? "" : " is out of the limits")
                                         << (keepsRatio ? "" : " breaks 770:641");
}

// The stored "WindowPosition", or empty.
juce::String storedPlace(const DemoSession& session)
{
    auto xml = juce::parseXML(juce::File(session.settingsFile()));
    if (xml == nullptr)
        return {};
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute("name") == "WindowPosition")
            return value->getStringAttribute("val");
    return {};
}

// How long the window manager and the panel may take to settle after a
// request (a map, a drag, a state change). Generous: the machine is loaded.
constexpr auto settleLimit = 20s;

struct WindowManagerCase
{
    const char* name;
    std::vector<const char*> command; // empty: no window manager
};

void PrintTo(const WindowManagerCase& c, std::ostream* out)
{
    *out << c.name;
}

struct WindowManager : ::testing::TestWithParam<WindowManagerCase>
{
    q480test::Desktop screen;
    std::unique_ptr<VirtualQ480Rig> rig;
    std::unique_ptr<DemoSession> session;

    void SetUp() override
    {
        ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
        const auto& command = GetParam().command;
        if (command.empty())
        {
            screen.x = std::make_unique<XServer>();
            ASSERT_GT(screen.x->pid, 0) << "Xvfb did not start";
        }
        else
        {
            // Its own process group: xfwm4 runs under dbus-run-session (it
            // reads its settings over D-Bus), and both go at the end.
            const auto missing = screen.start({ command.begin(), command.end() }, { "NO_AT_BRIDGE=1" });
            ASSERT_TRUE(missing.empty()) << GetParam().name << ": " << missing;
        }
        rig = std::make_unique<VirtualQ480Rig>(1, 3);
        session = std::make_unique<DemoSession>(rig->folder(), rig->folder() + "/config");
    }

    void TearDown() override
    {
        if (session)
            session->stop();
        session.reset();
        rig.reset();
    }

    // Shown and framed (with a window manager: its frame extents are set).
    ::testing::AssertionResult shown(WindowState& w)
    {
        const bool framed = !GetParam().command.empty();
        if (eventually([&] {
                w = panelWindow();
                return w.viewable && (!framed || w.frame.getTop() > 0);
            },
                       settleLimit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the panel's window is not shown";
    }

    // The window's client area settles at a place and size that no longer
    // changes for a moment (the window manager and the panel have answered
    // each other).
    WindowState settled()
    {
        WindowState last = panelWindow(), now;
        eventually([&] {
            juce::Thread::sleep(300);
            now = panelWindow();
            const bool same = now.client == last.client && now.netState == last.netState;
            last = now;
            return same;
        },
                   settleLimit);
        return last;
    }

    // Where window `id` settles.
    juce::Rectangle<int> settledArea(const juce::String& id)
    {
        auto last = clientArea(id), now = last;
        eventually([&] {
            juce::Thread::sleep(300);
            now = clientArea(id);
            const bool same = now == last;
            last = now;
            return same;
        },
                   settleLimit);
        return last;
    }

    // The bottom-right corner of the frame, dragged by `by`.
    void dragCorner(const WindowState& w, juce::Point<int> by)
    {
        const juce::Point<int> corner { w.client.getRight() + (w.frame.getRight() - 1) / 2,
                                        w.client.getBottom() + (w.frame.getBottom() - 1) / 2 };
        dragPointer(corner, by);
    }

    // The title bar, dragged by `by`.
    void dragTitleBar(const WindowState& w, juce::Point<int> by)
    {
        dragPointer({ w.client.getCentreX(), w.client.getY() - w.frame.getTop() / 2 }, by);
    }

    // The window manager's close (Alt+F4 on the focused panel): the panel
    // goes to the background.
    ::testing::AssertionResult closeWithTheWindowManager(const WindowState& w)
    {
        xdotool({ "windowactivate", "--sync", w.id });
        xdotool({ "key", "--clearmodifiers", "alt+F4" });
        if (eventually([] { return !panelWindow().viewable; }, settleLimit))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "Alt+F4 did not close the window";
    }

    // File > Always on Top, with the mouse: "File" at the left of the menu
    // strip along the top of the panel, its first item right below it.
    void toggleAlwaysOnTop(const WindowState& w) { chooseFirstItem(w, 40); }

    // Help > About: "Help" is the third title of the strip.
    void openAbout(const WindowState& w) { chooseFirstItem(w, 223); }

    // The first item of the menu whose title lies `titleX` from the panel's
    // left edge.
    void chooseFirstItem(const WindowState& w, int titleX)
    {
        const juce::Point<int> title { w.client.getX() + titleX, w.client.getY() + 10 };
        xdotool({ "mousemove", "--sync", juce::String(title.x), juce::String(title.y), "click", "1" });
        juce::Thread::sleep(500); // the menu opens on the panel's next round
        xdotool({ "mousemove", "--sync", juce::String(title.x), juce::String(title.y + 22), "click", "1" });
    }

    // The device plugged, open and the panel enabled: the File menu's
    // options work.
    ::testing::AssertionResult deviceOpen()
    {
        if (!rig->isPlugged() && !rig->plug())
            return ::testing::AssertionFailure() << "the virtual device could not be plugged";
        if (eventually([&] { return hasVersionQuery(rig->model().receivedReports()); }, 60s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the panel did not open the device";
    }
};

bool isAbove(const WindowState& w)
{
    return w.netState.contains("_NET_WM_STATE_ABOVE");
}
} // namespace

// A user's session with the window: moved, resized from its corner (beyond
// both limits and in between), closed and shown again, made always on top
// and back, the program ended and started again.
TEST_P(WindowManager, TheWindowKeepsItsShapeAndItsPlace)
{
    ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start";
    WindowState w;
    ASSERT_TRUE(shown(w));
    ASSERT_TRUE(deviceOpen());

    // The window manager is told the limits and the ratio of the client area.
    const auto hints = run({ "xprop", "-id", w.id, "WM_NORMAL_HINTS" });
    EXPECT_TRUE(hints.contains("minimum size: 560 by 466")) << hints;
    EXPECT_TRUE(hints.contains("maximum size: 770 by 641")) << hints;
    EXPECT_TRUE(hints.contains("aspect ratio: 770/642") && hints.contains("aspect ratio: 771/641")) << hints;

    // Moved by its title bar.
    const auto before = w.client;
    dragTitleBar(w, { -200, -150 });
    w = settled();
    EXPECT_EQ(w.client.getPosition(), before.getPosition() + juce::Point<int>(-200, -150));

    // Corner drags: far smaller, far larger, and a slant that breaks the
    // ratio; the top-left corner stays where it is.
    const auto topLeft = w.client.getPosition();
    struct Drag
    {
        juce::Point<int> by;
        int expectedWidth; // 0: anything that fits
    };
    for (const Drag& drag : { Drag { { -400, -400 }, 560 }, Drag { { 500, 400 }, 770 }, Drag { { -60, -120 }, 0 },
                              Drag { { 100, 10 }, 0 } })
    {
        SCOPED_TRACE("corner dragged by " + drag.by.toString());
        const auto from = w.client;
        dragCorner(w, drag.by);
        w = settled();
        EXPECT_TRUE(fitsThePicture(w.client));
        EXPECT_EQ(w.client.getPosition(), topLeft);
        if (drag.expectedWidth != 0)
            EXPECT_EQ(w.client.getWidth(), drag.expectedWidth);
        else
            EXPECT_NE(w.client.getWidth(), from.getWidth()) << "the drag did not resize the window";
    }
    const auto place = w.client;
    const auto id = w.id;

    // Closed, then shown again by a second start: the same window at the
    // same place and size.
    ASSERT_TRUE(closeWithTheWindowManager(w));
    session->bringPanelForward(Q480_PANEL_EXECUTABLE);
    ASSERT_TRUE(shown(w));
    w = settled();
    EXPECT_EQ(w.id, id);
    EXPECT_EQ(w.client, place);

    // Always on Top: the window manager keeps the same window above others,
    // where it was; across close + show too. And off again.
    toggleAlwaysOnTop(w);
    EXPECT_TRUE(eventually([&] { return isAbove(w = panelWindow()); }, settleLimit)) << w.netState;
    w = settled();
    EXPECT_EQ(w.id, id);
    EXPECT_EQ(w.client, place);
    ASSERT_TRUE(closeWithTheWindowManager(w));
    session->bringPanelForward(Q480_PANEL_EXECUTABLE);
    ASSERT_TRUE(shown(w));
    w = settled();
    EXPECT_TRUE(isAbove(w)) << w.netState;
    EXPECT_EQ(w.id, id);
    EXPECT_EQ(w.client, place);

    // About, while the panel is always on top: centred on the panel, which
    // it belongs to; afterwards the panel is above again, the same window.
    openAbout(w);
    juce::String about;
    ASSERT_TRUE(eventually([&] { return (about = visibleWindow("About Q480")).isNotEmpty(); }, settleLimit));
    const auto aboutArea = settledArea(about);
    EXPECT_LE(std::abs(aboutArea.getCentreX() - place.getCentreX()), 1) << aboutArea.toString();
    EXPECT_LE(std::abs(aboutArea.getCentreY() - place.getCentreY()), 1) << aboutArea.toString();
    EXPECT_EQ(ownerOf(about), id);
    xdotool({ "key", "--clearmodifiers", "Escape" });
    EXPECT_TRUE(eventually([] { return visibleWindow("About Q480").isEmpty(); }, settleLimit));
    EXPECT_TRUE(eventually([&] { return isAbove(w = panelWindow()); }, settleLimit)) << w.netState;
    EXPECT_EQ(w.id, id);
    EXPECT_EQ(w.client, place);

    toggleAlwaysOnTop(w);
    EXPECT_TRUE(eventually([&] { return !isAbove(w = panelWindow()); }, settleLimit)) << w.netState;
    toggleAlwaysOnTop(w); // on again, for the restart
    EXPECT_TRUE(eventually([&] { return isAbove(w = panelWindow()); }, settleLimit)) << w.netState;

    // Ended (as at logout) and started again: where it was, always on top.
    session->stopPanel();
    ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start again";
    ASSERT_TRUE(shown(w));
    w = settled();
    EXPECT_EQ(w.client, place);
    EXPECT_TRUE(isAbove(w)) << w.netState;
}

// A start that stays in the background and is ended by SIGTERM (logout)
// never showed its window: the stored place is kept as it was.
TEST_P(WindowManager, ARunThatNeverShowedTheWindowKeepsTheStoredPlace)
{
    const juce::File settings(session->settingsFile());
    ASSERT_TRUE(settings.getParentDirectory().createDirectory());
    const juce::String place = "123 134 640 533";
    ASSERT_TRUE(settings.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                         "  <VALUE name=\"WindowPosition\" val=\""
                                         + place + "\"/>\n</PROPERTIES>\n"));
    ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE, false)) << "the panel did not start";
    ASSERT_TRUE(deviceOpen()); // the panel has been running a while, settings written
    session->stopPanel();
    EXPECT_EQ(storedPlace(*session), place);

    // Shown the next time: at that place.
    ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start again";
    WindowState w;
    ASSERT_TRUE(shown(w));
    w = settled();
    EXPECT_EQ(w.client, juce::Rectangle<int>(123, 134, 640, 533));
}

// A device whose firmware does not match: the mismatch dialog opens centred
// on the panel and belongs to it (transient for it); its picture is seen in
// the screenshot "firmware-dialog-<window manager>.png" of the test's folder.
TEST_P(WindowManager, TheFirmwareDialogBelongsToThePanel)
{
    rig.reset();
    session.reset();
    rig = std::make_unique<VirtualQ480Rig>(1, 2);
    session = std::make_unique<DemoSession>(rig->folder(), rig->folder() + "/config");
    ASSERT_TRUE(session->startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start";
    WindowState w;
    ASSERT_TRUE(shown(w));
    w = settled();
    ASSERT_TRUE(deviceOpen());
    juce::String dialog;
    ASSERT_TRUE(eventually([&] { return (dialog = visibleWindow("firmware mismatch detected")).isNotEmpty(); }, 60s));
    const auto area = settledArea(dialog);
    EXPECT_LE(std::abs(area.getCentreX() - w.client.getCentreX()), 1) << area.toString() << " on " << w.client.toString();
    EXPECT_LE(std::abs(area.getCentreY() - w.client.getCentreY()), 1) << area.toString() << " on " << w.client.toString();
    EXPECT_EQ(ownerOf(dialog), w.id);
    if (const char* folder = std::getenv("Q480_SCREENSHOT_DIR"))
        run({ "import", "-window", "root", juce::String(folder) + "/firmware-dialog-" + GetParam().name + ".png" });
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManager,
                         ::testing::Values(WindowManagerCase { "openbox", { "openbox" } },
                                           WindowManagerCase { "xfwm4",
                                                               { "dbus-run-session", "--", "xfwm4", "--compositor=off" } }),
                         [](const auto& info) { return std::string(info.param.name); });

// With no window manager nothing enforces the size hints: a size that breaks
// the picture (set from outside, as a window manager that ignores the aspect
// ratio leaves it) is brought back to 770:641 by the panel, the top-left
// corner kept.
TEST(NoWindowManager, ASizeThatBreaksThePictureIsCorrected)
{
    ASSERT_TRUE(VirtualQ480Rig::preloadActive()) << "run under the umockdev preload";
    XServer x;
    ASSERT_GT(x.pid, 0) << "Xvfb did not start";
    VirtualQ480Rig rig(1, 3);
    DemoSession session(rig.folder(), rig.folder() + "/config");
    ASSERT_TRUE(session.startPanel(Q480_PANEL_EXECUTABLE)) << "the panel did not start";
    WindowState w;
    ASSERT_TRUE(eventually([&] { return (w = panelWindow()).viewable; }, settleLimit));
    const auto topLeft = w.client.getPosition();

    // Each from the size the one before left: the side that moved more
    // leads, the other follows the ratio.
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    for (const Case c : { Case { 730, 432, 730, 608 }, Case { 300, 900, 560, 466 }, Case { 2000, 2000, 770, 641 } })
    {
        SCOPED_TRACE(juce::String(c.width) + " x " + juce::String(c.height));
        xdotool({ "windowsize", w.id, juce::String(c.width), juce::String(c.height) });
        EXPECT_TRUE(eventually([&] {
            w = panelWindow();
            return w.client.getWidth() == c.expectedWidth && w.client.getHeight() == c.expectedHeight;
        },
                               settleLimit))
            << w.client.toString();
        EXPECT_EQ(w.client.getPosition(), topLeft);
    }
    session.stop();
}
