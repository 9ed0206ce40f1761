// SPDX-License-Identifier: GPL-3.0-or-later
// What the session's device events show: the record sent whole, the refresh
// that a report posted, a firmware mismatch. The events themselves (arrival,
// removal, sleep and wake, the audio notice) are the session's.
#include "MainComponent.h"

using namespace juce;

void MainComponent::OnApiCallback(void* userData, void* context, int event)
{
    if (auto* panel = static_cast<MainComponent*>(userData))
        PanelSession::OnApiCallback(&panel->session, context, event);
}

void MainComponent::recreateStatusItem()
{
    createSysTry();
}

void MainComponent::showSentRecord(const VELTRIX_MIXER& values)
{
    imageButtonDIRECT->setToggleState(values.direct != 0, dontSendNotification);
    for (auto [lamp, on] : { std::pair { imageButtonMUTE12.get(), values.mute12 != 0 },
                             std::pair { imageButtonMUTE34.get(), values.mute34 != 0 },
                             std::pair { imageButtonMUTEHP.get(), values.muteHP != 0 } })
    {
        lamp->setToggleState(on, dontSendNotification);
        lamp->setEnabled(on);
    }
    switchOutputSourceButtons(values.output);
    setMUTE_UNMUTE_Button();
}

void MainComponent::refreshShownNow()
{
    if (auto* peer = getPeer(); peer != nullptr && isShowing())
        peer->performAnyPendingRepaintsNow();
}

void MainComponent::firmwareMismatchFound()
{
    showUpdateDialog();
    menuItemsChanged();
}
