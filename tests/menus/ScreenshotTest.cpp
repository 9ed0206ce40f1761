// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the About window and of the panel with its "Config" menu open,
// drawn from the real components under X. They land in $Q480_SCREENSHOT_DIR
// (docs/menus-screenshots.sh points it at docs/) or in a temporary folder, and
// the test checks that both were drawn.
#include "MenusTestSupport.h"
#include "Q480AboutWindow.h"
#include "Waiting.h"

using namespace juce;

namespace
{
File outputFolder()
{
    if (const char* dir = std::getenv("Q480_SCREENSHOT_DIR"))
        return File(dir);
    return File::getSpecialLocation(File::tempDirectory).getChildFile("q480-menus-screenshots");
}

bool writePng(const Image& image, const File& file)
{
    file.deleteFile();
    FileOutputStream out(file);
    return out.openedOk() && PNGImageFormat().writeImageToStream(image, out);
}

// The open pop-up menu window, if any (the framework names it "menu").
Component* openPopup()
{
    auto& desktop = Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c->isShowing() && c->getName() == "menu")
            return c;
    return nullptr;
}
} // namespace

TEST(Screenshots, AboutWindowAndConfigMenu)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs X (run under Xvfb)";
    const File folder = outputFolder();
    ASSERT_TRUE(folder.createDirectory());

    PanelWindow shown;
    MainComponent& panel = *shown.panel;
    panel.enableUIItmes(true);
    MainComponentTestAccess::firmwareText(panel) = "v1.3";
    MessageManager::getInstance()->runDispatchLoopUntil(300);

    // The About window as it opens: its content with the firmware text.
    Image about;
    whenModal([&](Component* c) { return c == panel.aboutDialogWindow(); }, [&] {
        about = panel.aboutDialogWindow()->createComponentSnapshot(panel.aboutDialogWindow()->getLocalBounds());
        panel.aboutComponent()->closeButton().triggerClick(); });
    panel.runAboutWindow();
    ASSERT_TRUE(about.isValid());
    EXPECT_TRUE(writePng(about, folder.getChildFile("about-window.png")));
    EXPECT_EQ(panel.aboutComponent()->firmwareLabel().getText(), "v1.3");

    // The panel with "Config" open. JUCE closes (and deletes) an open menu
    // at once while no window of this program has the focus: the window is
    // brought forward and the focus waited for before the menu opens. No
    // other test maps a window on this X screen meanwhile (x-screen); should
    // the focus still go, the menu is watched through a SafePointer and
    // opened again.
    auto& bar = MainComponentTestAccess::menuBar(panel);
    Component::SafePointer<Component> popup;
    for (int attempt = 0; attempt < 3 && popup == nullptr; ++attempt)
    {
        shown.window.toFront(true);
        ASSERT_TRUE(pumpUntil([] { return Process::isForegroundProcess(); }))
            << "the panel's window never got the focus: another window on this X screen keeps it";
        bar.showMenu(1);
        ASSERT_TRUE(pumpUntil([&] { return (popup = openPopup()) != nullptr; }));
        MessageManager::getInstance()->runDispatchLoopUntil(200); // its first paint
    }
    ASSERT_NE(popup, nullptr) << "the menu kept closing";

    const auto panelArea = panel.getScreenBounds();
    const auto popupArea = popup->getScreenBounds();

    const auto area = panelArea.getUnion(popupArea);
    Image picture(Image::RGB, area.getWidth(), area.getHeight(), true);
    {
        Graphics g(picture);
        g.fillAll(Colours::darkgrey);
        g.drawImageAt(panel.createComponentSnapshot(panel.getLocalBounds()), panelArea.getX() - area.getX(),
                      panelArea.getY() - area.getY());
        g.drawImageAt(popup->createComponentSnapshot(popup->getLocalBounds()), popupArea.getX() - area.getX(),
                      popupArea.getY() - area.getY());
    }
    EXPECT_TRUE(writePng(picture, folder.getChildFile("menus-config.png")));
    PopupMenu::dismissAllActiveMenus();
    MessageManager::getInstance()->runDispatchLoopUntil(100);
}
