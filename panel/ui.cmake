# SPDX-License-Identifier: GPL-3.0-or-later
# The panel's drawing parts: look-and-feel, level meter and the scaler of its
# pictures (pixman's SIMD bilinear scaling). No display needed.
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
add_library(q480_panel_ui STATIC Q480LookAndFeel.cpp Q480LevelMeter.cpp PictureScaler.cpp PictureDecoder.cpp)
target_include_directories(q480_panel_ui PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_panel_ui PUBLIC q480_mixer q480_juce PRIVATE PkgConfig::PIXMAN q480_clock_linux)
q480_warnings(q480_panel_ui)

# The panel component itself: controls, pictures, layout, presence. Needs the
# settings store and the embedded pictures.
add_library(q480_panel_component STATIC
    MainComponent.cpp
    MainComponentLayout.cpp
    MainComponentPanelState.cpp
    MainComponentPresence.cpp
    MainComponentController.cpp
    MainComponentMenus.cpp
    MainComponentDevice.cpp
    MainComponentFirmware.cpp
    MainComponentPresets.cpp
    MainComponentRequests.cpp
    MainComponentKeyboard.cpp
    PanelImageButton.cpp
    PanelKnob.cpp
    RegisterDeviceCallBacks.cpp)
# The platform backends are chosen by the final program: the panel links
# q480_hid_linux and q480_services_linux, tests the *_virtual ones.
target_link_libraries(q480_panel_component PUBLIC q480_panel_ui q480_settings q480_panel_images
    q480_panel_link q480_services_api q480_mixer q480_memory_linux)
q480_warnings(q480_panel_component)
