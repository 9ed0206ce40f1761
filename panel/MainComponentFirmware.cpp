// The firmware mismatch dialog and the start of the firmware loader.
//
// Message thread. The dialog runs a nested modal loop in which timers and
// device events keep being handled; the loader run blocks the message thread
// until the loader has quit.
#include "LoaderLaunch.h"
#include "MainComponent.h"
#include "Q480AboutWindow.h"

using namespace juce;

namespace
{
// Results of the dialog's buttons; 0 is the Escape key.
enum UpdateDialogResult
{
    escapeResult = 0,
    closeResult = 1,
    updateResult = 2,
    visitWebsiteResult = 3
};

String updateDialogMessage()
{
    const String crlf("\r\n"), sixSpaces("      ");
    String m;
    m << " The Q480 device currently connected has a firmware" << sixSpaces << crlf
      << " version compatibility issue with the installed " << sixSpaces << crlf
      << " Q480 Control Panel software version: " << PanelIdentity::applicationVersion << sixSpaces << crlf
      << " Please click the \"Update\" button below" << String::repeatedString(" ", 14) << crlf
      << " or connect to the current download page." << sixSpaces << crlf;
    return m;
}
} // namespace

void MainComponent::showUpdateDialog()
{
    if (isUpdateDialogOpen)
        return;
    isUpdateDialogOpen = true;

    auto alert = std::make_unique<AlertWindow>("Maravell Q480 firmware mismatch detected!", updateDialogMessage(),
                                               MessageBoxIconType::WarningIcon, this);
    alert->addButton("Update", updateResult);
    alert->addButton("Visit Website", visitWebsiteResult);
    alert->addButton(" Close ", closeResult);

    const int result = alert->runModalLoop();
    if (result == visitWebsiteResult)
        URL(DownloadPageAddress).launchInDefaultBrowser();
    else if (result == updateResult && !runLoaderCheck(loaderToRun))
        AlertWindow::showMessageBoxAsync(MessageBoxIconType::WarningIcon, "Firmware update",
                                         loaderFailureMessage(loaderToRun));

    alert->setLookAndFeel(nullptr);
    alert.reset();
    isUpdateDialogOpen = false;
}
