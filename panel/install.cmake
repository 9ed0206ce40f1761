# Installation (cmake --install build [--prefix P]):
#   P/lib/q480/q480-control-panel           the program (the loader lies beside it)
#   P/bin/q480-control-panel                launcher
#   P/share/applications/*.desktop          menu entries of both programs
#   P/share/icons/hicolor/256x256/apps/q480-control-panel.png
#   P/lib/udev/rules.d/70-q480.rules        device access for the user at the seat
#   P/lib/q480/q480-dfu-loader              the firmware loader
set(q480_packaging "${PROJECT_SOURCE_DIR}/packaging")
install(TARGETS q480-control-panel RUNTIME DESTINATION lib/q480)
# The loader's directory comes later; its file is known when generating.
install(PROGRAMS "$<TARGET_FILE:q480-dfu-loader>" DESTINATION lib/q480)
install(FILES "${PROJECT_BINARY_DIR}/resources/artwork/panel_16.png"
    DESTINATION share/icons/hicolor/256x256/apps RENAME q480-control-panel.png)
install(FILES "${q480_packaging}/70-q480.rules" DESTINATION lib/udev/rules.d)
install(CODE "set(Q480_PACKAGING_DIR \"${q480_packaging}\")")
install(SCRIPT "${q480_packaging}/InstallLaunchers.cmake")
