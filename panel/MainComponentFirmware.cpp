// The firmware mismatch dialog.
#include "MainComponent.h"

// The dialog itself is not built yet: a mismatching firmware only shows the
// "Update" menu for now.
void MainComponent::showUpdateDialog() {}
