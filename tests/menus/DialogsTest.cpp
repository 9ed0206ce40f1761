// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware mismatch dialog and the About window, run modally under X:
// texts, buttons and results, the guard against a second dialog, the loader
// run from "Update", the browser from "Visit Website", and the About window's
// placement, closing paths and the always-on-top state it gives back.
#include "MenusTestSupport.h"
#include "KPXSystemTrayIconComponent.h"
#include "Q480AboutWindow.h"
#include "ScopedEnv.h"
#include "Waiting.h"

using namespace juce;

namespace
{
bool haveDisplay() { return std::getenv("DISPLAY") != nullptr; }

const String expectedTitle = "Maravell Q480 firmware mismatch detected!";
const String expectedMessage =
    " The Q480 device currently connected has a firmware      \r\n"
    " version compatibility issue with the installed       \r\n"
    " Q480 Control Panel software version: 1.3.0.0      \r\n"
    " Please click the \"Update\" button below              \r\n"
    " or connect to the current download page.      \r\n";

// Where a component is on the screen as the X server has it. The framework's
// own idea of a window's place follows the window manager's notices and may
// lag behind (for a moment after a window is mapped or made anew it reads
// 0,0 or the frame's corner).
Point<int> placeOnScreen(Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return {};
    ChildProcess xwininfo;
    if (!xwininfo.start(StringArray { "xwininfo", "-id", String((pointer_sized_int) peer->getNativeHandle()) }))
        return {};
    Point<int> window;
    for (auto& line : StringArray::fromLines(xwininfo.readAllProcessOutput()))
    {
        if (line.contains("Absolute upper-left X:"))
            window.x = line.fromLastOccurrenceOf(":", false, false).trim().getIntValue();
        if (line.contains("Absolute upper-left Y:"))
            window.y = line.fromLastOccurrenceOf(":", false, false).trim().getIntValue();
    }
    return window + peer->getComponent().getLocalPoint(&c, Point<int>());
}

AlertWindow* openAlert() { return dynamic_cast<AlertWindow*>(Component::getCurrentlyModalComponent()); }

TextButton* buttonOf(Component& alert, const String& text)
{
    for (auto* c : alert.getChildren())
        if (auto* b = dynamic_cast<TextButton*>(c); b != nullptr && b->getButtonText() == text)
            return b;
    return nullptr;
}

// Runs body inside the modal loop of the firmware dialog the test starts next.
void whenAlertModal(std::function<void()> body)
{
    whenModal([](Component* c) { return dynamic_cast<AlertWindow*>(c) != nullptr; }, std::move(body));
}

// Private folders for the stand-in loader's record and a stand-in browser.
struct Recorder
{
    // A name of its own: the tests of this program run side by side, and a
    // name merely not taken yet was picked by two of them at once, the first
    // to end deleting the other's stand-ins.
    File folder = File::getSpecialLocation(File::tempDirectory).getChildFile("q480-dialogs-" + Uuid().toString());
    File loaderRecord = folder.getChildFile("loader.txt");
    File browserRecord = folder.getChildFile("browser.txt");
    // The stand-in browser comes first on the path.
    const ScopedEnv path { "PATH", folder.getChildFile("bin").getFullPathName() + ":" + String(std::getenv("PATH")) };
    const ScopedEnv record { "Q480_STAND_IN_RECORD", loaderRecord.getFullPathName() };

    Recorder()
    {
        folder.getChildFile("bin").createDirectory();
        const File opener = folder.getChildFile("bin/xdg-open");
        opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + browserRecord.getFullPathName() + "\"\n", false, false, "\n");
        opener.setExecutePermission(true);
    }
    ~Recorder() { folder.deleteRecursively(); }
    // The stand-in browser is started in the background by the framework.
    bool browserOpened(const String& address)
    {
        return eventually([&] { return browserRecord.loadFileAsString().trim() == address; });
    }
};

struct Dialogs : ::testing::Test
{
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "needs X (run under Xvfb)";
    }
};
} // namespace

// The dialog's exact texts and buttons; " Close " and Escape close it and
// nothing runs; a second call while it is open returns at once.
TEST_F(Dialogs, UpdateDialogTextsButtonsGuardAndClosing)
{
    Recorder recorder;
    PanelWindow shown;
    MainComponent& panel = *shown.panel;

    for (int closing : { 1, 0 })
    {
        bool checked = false;
        whenAlertModal([&] {
            auto* alert = openAlert();
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->getName(), expectedTitle);
            EXPECT_EQ(alert->getDescription(), expectedTitle + ". " + expectedMessage);
            EXPECT_EQ(alert->getAlertType(), MessageBoxIconType::WarningIcon);
            ASSERT_EQ(alert->getNumButtons(), 3);
            StringArray texts;
            for (auto* c : alert->getChildren())
                if (auto* b = dynamic_cast<TextButton*>(c))
                    texts.add(b->getButtonText());
            EXPECT_EQ(texts, StringArray({ "Update", "Visit Website", " Close " }));
            EXPECT_TRUE(MainComponentTestAccess::isUpdateDialogOpen(panel));

            // The firmware check firing again meanwhile: no second dialog.
            panel.showUpdateDialog();
            EXPECT_EQ(Component::getCurrentlyModalComponent(), alert);
            EXPECT_EQ(ModalComponentManager::getInstance()->getNumModalComponents(), 1);

            if (closing == 1)
                buttonOf(*alert, " Close ")->triggerClick();
            else
                static_cast<Component*>(alert)->keyPressed(KeyPress(KeyPress::escapeKey));
            checked = true;
        });
        panel.showUpdateDialog();
        EXPECT_TRUE(checked);
        EXPECT_FALSE(MainComponentTestAccess::isUpdateDialogOpen(panel));
        EXPECT_EQ(openAlert(), nullptr);
    }
    EXPECT_FALSE(recorder.loaderRecord.exists());
    EXPECT_FALSE(recorder.browserRecord.exists());
}

// "Update" starts the loader beside the program with "/check" alone and
// returns once it has quit; "Visit Website" opens the download page.
TEST_F(Dialogs, UpdateRunsTheLoaderAndVisitWebsiteOpensTheDownloadPage)
{
    Recorder recorder;
    PanelWindow shown;
    MainComponent& panel = *shown.panel;
    ASSERT_TRUE(File::getSpecialLocation(File::currentExecutableFile).getSiblingFile("q480-dfu-loader").existsAsFile());

    whenAlertModal([&] { buttonOf(*openAlert(), "Update")->triggerClick(); });
    panel.showUpdateDialog();
    StringArray lines;
    lines.addLines(recorder.loaderRecord.loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ(lines, StringArray({ "argc=1", "arg=/check", "quit" }));
    EXPECT_FALSE(MainComponentTestAccess::isUpdateDialogOpen(panel));

    whenAlertModal([&] { buttonOf(*openAlert(), "Visit Website")->triggerClick(); });
    panel.showUpdateDialog();
    EXPECT_TRUE(recorder.browserOpened(DownloadPageAddress)) << recorder.browserRecord.loadFileAsString();
    EXPECT_EQ(openAlert(), nullptr);
}

// A loader that is missing or cannot be started: "Update" says so in a
// warning box naming what failed and the path looked at.
TEST_F(Dialogs, UpdateWithoutAUsableLoaderSaysWhatFailedAndWhere)
{
    Recorder recorder;
    PanelWindow shown;
    MainComponent& panel = *shown.panel;
    const File notExecutable = recorder.folder.getChildFile("q480-dfu-loader");
    notExecutable.replaceWithText("#!/bin/sh\n", false, false, "\n");
    notExecutable.setExecutePermission(false);

    const std::pair<File, String> cases[] = {
        { recorder.folder.getChildFile("absent/q480-dfu-loader"), "The firmware loader was not found." },
        { notExecutable, "The firmware loader could not be started." },
    };
    for (const auto& [loader, what] : cases)
    {
        MainComponentTestAccess::loaderToRun(panel) = loader;
        whenAlertModal([&] { buttonOf(*openAlert(), "Update")->triggerClick(); });
        panel.showUpdateDialog();
        AlertWindow* box = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (box = openAlert()) != nullptr; })) << what;
        EXPECT_EQ(box->getAlertType(), MessageBoxIconType::WarningIcon);
        // The description is the title, then the message.
        EXPECT_TRUE(box->getDescription().contains(". " + what + "\n")) << box->getDescription();
        EXPECT_TRUE(box->getDescription().contains(loader.getFullPathName())) << box->getDescription();
        buttonOf(*box, "OK")->triggerClick();
        ASSERT_TRUE(pumpUntil([&] { return openAlert() == nullptr; }));
    }
}

// Opens centred over the panel with the firmware text, while the panel is
// not on top; each way of closing gives the panel back its on-top state.
TEST_F(Dialogs, AboutWindowCentredClosedThreeWaysOnTopRestored)
{
    PanelWindow shown;
    MainComponent& panel = *shown.panel;
    auto* dialog = panel.aboutDialogWindow();
    auto* about = panel.aboutComponent();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->getName(), "About Q480");
    EXPECT_EQ(dialog->getContentComponent(), about);
    EXPECT_FALSE(dialog->isUsingNativeTitleBar());
    EXPECT_EQ(about->getLocalBounds(), Rectangle<int>(0, 0, 398, 310));

    const std::function<void()> closers[] = {
        [&] { about->closeButton().triggerClick(); },
        [&] { static_cast<Component*>(dialog)->keyPressed(KeyPress(KeyPress::escapeKey)); },
        [&] { static_cast<DocumentWindow*>(dialog)->closeButtonPressed(); }, // the title bar's close
    };
    int n = 0;
    for (const auto& close : closers)
    {
        const bool onTop = (n % 2) == 0;
        shown.window.setAlwaysOnTop(onTop);
        MainComponentTestAccess::firmwareText(panel) = "v1." + String(n);
        bool checked = false;
        whenModal([&](Component* c) { return c == dialog; }, [&] {
            EXPECT_EQ(Component::getCurrentlyModalComponent(), dialog);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_FALSE(shown.window.isAlwaysOnTop());
            EXPECT_FALSE(dialog->isResizable());
            EXPECT_EQ(about->firmwareLabel().getText(), "v1." + String(n));
            const auto centred = [&] {
                const auto panelAt = placeOnScreen(panel);
                return Point<int> { panelAt.x + (panel.getWidth() - dialog->getWidth()) / 2,
                                    panelAt.y + (panel.getHeight() - dialog->getHeight()) / 2 };
            };
            pumpUntil([&] { return placeOnScreen(*dialog) == centred(); }, std::chrono::seconds(5));
            EXPECT_EQ(placeOnScreen(*dialog), centred());
            close();
            checked = true; });
        panel.runAboutWindow();
        EXPECT_TRUE(checked) << n;
        EXPECT_FALSE(dialog->isVisible()) << n;
        EXPECT_EQ(shown.window.isAlwaysOnTop(), onTop) << n;
        ++n;
    }
}

// The About content: layout, the invisible links and the close button cut
// from the picture.
TEST_F(Dialogs, AboutWindowLayoutAndLinks)
{
    Q480AboutWindow about;
    EXPECT_EQ(about.firmwareLabel().getText(), " 0.0.0");
    EXPECT_EQ(about.firmwareLabel().getBounds(), Rectangle<int>(139, 92, 262, 20));
    EXPECT_EQ(about.downloadLink().getBounds(), Rectangle<int>(139, 132, 262, 20));
    EXPECT_EQ(about.contactLink().getBounds(), Rectangle<int>(139, 175, 262, 20));
    EXPECT_EQ(about.phoneLink().getBounds(), Rectangle<int>(139, 220, 262, 20));
    EXPECT_EQ(about.closeButton().getBounds(), Rectangle<int>(169, 266, 62, 34));
    EXPECT_EQ(about.downloadLink().getURL().toString(false), DownloadPageAddress);
    EXPECT_EQ(about.contactLink().getURL().toString(false), ContactPageAddress);
    EXPECT_EQ(about.downloadLink().getButtonText(), DownloadPageAddress);
    EXPECT_EQ(about.phoneLink().getButtonText(), SupportPhoneNumber);
    for (auto* link : { &about.downloadLink(), &about.contactLink(), &about.phoneLink() })
        EXPECT_EQ(link->findColour(HyperlinkButton::textColourId).getAlpha(), 0);

    // The close button shows the picture's own CLOSE piece.
    Image rendered(Image::ARGB, 398, 310, true);
    {
        Graphics g(rendered);
        about.paintEntireComponent(g, false);
    }
    const Image picture = about.closeButton().getNormalImage();
    ASSERT_EQ(picture.getBounds(), Rectangle<int>(0, 0, 62, 34));
    int differing = 0;
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 62; ++x)
            differing += rendered.getPixelAt(169 + x, 266 + y) != picture.getPixelAt(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}
