// SPDX-License-Identifier: GPL-3.0-or-later
// Mixer presets: the File menu's "Save Preset..." and "Load Preset...", and
// loading a preset into the live record. Message thread.
#include "MainComponent.h"

using namespace juce;

namespace
{
// Saves the mixer record to a preset file and loads one back, through dialogs that do not block.
// Each dialog's callback passes the chosen file to savePresetFile() or loadPresetFile(), which
// refuse without an open device and answer with an error text, empty on success. Both dialogs
// share presetChooser, so opening one replaces the other.
const char* const noDeviceText = "No Q480 is connected: presets are saved and loaded with the interface connected.";

File presetFolder()
{
    return File::getSpecialLocation(File::userDocumentsDirectory);
}
} // namespace

String MainComponent::loadPresetFile(const File& file)
{
    if (!session.deviceOpen())
        return noDeviceText;
    // The file is parsed before loadPreset() is called, so a file that fails to parse does not
    // change the mixer.
    const auto parsed = MixerPreset::load(file);
    if (!parsed.preset)
        return "\"" + file.getFileName() + "\" was not loaded: " + parsed.error + ".";
    return loadPreset(*parsed.preset);
}

String MainComponent::savePresetFile(const File& file)
{
    if (!session.deviceOpen())
        return noDeviceText;
    const auto error = MixerPreset::fromMixer(mixer).save(file);
    if (error.isNotEmpty())
        return "\"" + file.getFileName() + "\" was not saved: " + error + ".";
    return {};
}

void MainComponent::showPresetMessage(const String& title, const String& text)
{
    AlertWindow::showMessageBoxAsync(MessageBoxIconType::WarningIcon, title, text, "OK", this);
}

void MainComponent::runSavePresetDialog()
{
    // Held in a member because launchAsync() returns while the dialog is still open, and
    // destroying the chooser would end it.
    presetChooser = std::make_unique<FileChooser>("Save Preset", presetFolder().getChildFile(String("Q480") + MixerPreset::fileSuffix),
                                                  String("*") + MixerPreset::fileSuffix, true);
    const int flags = FileBrowserComponent::saveMode | FileBrowserComponent::canSelectFiles
                      | FileBrowserComponent::warnAboutOverwriting;
    presetChooser->launchAsync(flags, [safe = SafePointer<MainComponent>(this)](const FileChooser& chooser) {
        auto file = chooser.getResult();
        // The panel may be gone by the time the dialog closes, and a cancelled dialog gives an
        // empty File.
        if (safe == nullptr || file == File())
            return;
        // Another extension is replaced, not extended: "take.txt" becomes "take" plus the suffix.
        if (!file.hasFileExtension(MixerPreset::fileSuffix))
            file = file.withFileExtension(MixerPreset::fileSuffix);
        const auto error = safe->savePresetFile(file);
        if (error.isNotEmpty())
            safe->showPresetMessage("Save Preset", error);
    });
}

void MainComponent::runLoadPresetDialog()
{
    presetChooser = std::make_unique<FileChooser>("Load Preset", presetFolder(), String("*") + MixerPreset::fileSuffix, true);
    const int flags = FileBrowserComponent::openMode | FileBrowserComponent::canSelectFiles;
    presetChooser->launchAsync(flags, [safe = SafePointer<MainComponent>(this)](const FileChooser& chooser) {
        const auto file = chooser.getResult();
        if (safe == nullptr || file == File())
            return;
        // The device is checked again in here, since it can disappear while the dialog is open.
        const auto error = safe->loadPresetFile(file);
        if (error.isNotEmpty())
            safe->showPresetMessage("Load Preset", error);
    });
}
