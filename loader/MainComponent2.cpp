// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainComponent2.h"

#include "DfuDownloadTask.h"
#include "ExpectedFirmware.h"
#include "LoaderBinaryData.h"
#include "dfuengine.h"

// Both flags must be set before the component is built, because the constructor and the first
// layout read GLOBAL_provideEnable.
bool GLOBAL_isInCheckMode = false;
bool GLOBAL_provideEnable = false;

void Q480DFULookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::AlertWindow*>(editor.getParentComponent()) != nullptr)
        return;
    if (!editor.isEnabled())
        return;
    // A read-only editor keeps the plain outline even with focus, so the loader's own text box
    // never shows the focus colour.
    const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
    g.setColour(editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)), 6.0f, 2.0f);
}

MainDFUComponent::MainDFUComponent()
{
    updateButton = std::make_unique<juce::TextButton>(juce::String("Update to v") + q480::firmware::expectedText);
    if (GLOBAL_provideEnable)
    {
        // This mode never starts an update: the button is hidden, disabled
        // for good and out of the focus order, so that neither the mouse nor
        // the keyboard (Tab, Return, Space) can reach it.
        addChildComponent(updateButton.get());
        updateButton->setEnabled(false);
        updateButton->setWantsKeyboardFocus(false);
    }
    else
    {
        addAndMakeVisible(updateButton.get());
        updateButton->addListener(this);
    }

    enableDriversButton = std::make_unique<juce::TextButton>("Enable\ndevice drivers");
    addChildComponent(enableDriversButton.get());
    enableDriversButton->setEnabled(false);
    disableDriversButton = std::make_unique<juce::TextButton>("Disable\ndevice drivers");
    addChildComponent(disableDriversButton.get());
    disableDriversButton->setEnabled(false);
    if (GLOBAL_provideEnable)
    {
        enableDriversButton->addListener(this);
        enableDriversButton->setEnabled(true);
        enableDriversButton->setVisible(true);
    }

    textEditor = std::make_unique<juce::TextEditor>("new text editor");
    addAndMakeVisible(textEditor.get());
    textEditor->setMultiLine(true, true);
    textEditor->setReturnKeyStartsNewLine(true);
    textEditor->setReadOnly(true);
    textEditor->setScrollbarsShown(true);
    textEditor->setCaretVisible(false);
    textEditor->setPopupMenuEnabled(true);
    textEditor->setText(juce::String());
    textEditor->setLookAndFeel(&lookAndFeel);

    setSize(400, 200);
    flow = std::make_unique<DfuUpdateFlow>(static_cast<DfuUpdateView&>(*this)); // disables the update button, first device check, timer
}

MainDFUComponent::~MainDFUComponent()
{
    flow.reset(); // stops the search worker and the timers before the controls go
    // lookAndFeel is declared after textEditor and would be destroyed before it, so the editor has
    // to let go of it here.
    textEditor->setLookAndFeel(nullptr);
    textEditor.reset();
    disableDriversButton.reset();
    enableDriversButton.reset();
    updateButton.reset();
}

void MainDFUComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xFF323E44));
}

void MainDFUComponent::resized()
{
    // In enable mode the update button gets no bounds and stays unseen at zero size. At 400 by 200
    // the shown button spans x 75 to 325 and ends at y 54; the text box starts at 64 and is 126
    // high.
    juce::Button* visible = GLOBAL_provideEnable ? enableDriversButton.get() : updateButton.get();
    visible->setBounds(getWidth() / 2 - 125, 20, 250, 34);
    const int bottom = visible->getBottom();
    textEditor->setBounds(10, bottom + 10, getWidth() - 20, getHeight() - bottom - 20);
}

void MainDFUComponent::buttonClicked(juce::Button* button)
{
    if (button == updateButton.get() && !GLOBAL_provideEnable)
        flow->updateRequested();
}

void MainDFUComponent::showMessage(const juce::String& text)
{
    const juce::MessageManagerLock lock(juce::Thread::getCurrentThread());
    // The same text again every tick: left alone, the box is not repainted.
    // (Compared with what was given: the box keeps lines, not carriage returns.)
    if (lock.lockWasGained() && text != shownText)
    {
        textEditor->setText(text, false);
        shownText = text;
    }
}

void MainDFUComponent::setUpdateButtonEnabled(bool enabled)
{
    updateButton->setEnabled(enabled && !GLOBAL_provideEnable);
}

int MainDFUComponent::runDownload()
{
    MyDFUTaskNew task;
    // Blocks until the task's window closes; runThread returns false on a cancel, and task.result
    // is then ignored.
    return task.runThread(juce::Thread::Priority::normal) ? task.result : kDfuResultUnfinished;
}

void MainDFUComponent::updateFinished()
{
    juce::JUCEApplicationBase::quit();
}

// The image is compiled in and never changes: checked once (its checksum
// over 46 KB), not on every tick that offers the update.
juce::String MainDFUComponent::carriedImageProblem()
{
    static const juce::String problem = kpx_check_firmware_image(reinterpret_cast<const uint8_t*>(KPXBIN::temp_binary_data_1),
                                                                 size_t(KPXBIN::temp_binary_data_1Size));
    return problem;
}
