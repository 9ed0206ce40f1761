# SPDX-License-Identifier: GPL-3.0-or-later
# Status item, About window, firmware dialog and the start of the loader: part
# of the panel component (the firmware dialog's file is listed with the rest).

# Where the loader lies and how it is started (no display needed).
add_library(q480_loader_launch STATIC LoaderLaunch.cpp)
target_include_directories(q480_loader_launch PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_loader_launch PUBLIC q480_childprocess_linux)
q480_warnings(q480_loader_launch)

target_sources(q480_panel_component PRIVATE
    KPXSystemTrayIconComponent.cpp
    Q480AboutWindow.cpp
    MainComponentAbout.cpp)
target_compile_definitions(q480_panel_component PRIVATE
    "Q480_DOWNLOAD_PAGE_ADDRESS=\"${Q480_DOWNLOAD_PAGE_ADDRESS}\""
    "Q480_CONTACT_PAGE_ADDRESS=\"${Q480_CONTACT_PAGE_ADDRESS}\""
    "Q480_SUPPORT_PHONE=\"${Q480_SUPPORT_PHONE}\"")
target_link_libraries(q480_panel_component PUBLIC q480_services_api q480_loader_launch)

# The firmware mismatch as a desktop notification, for the panel without a
# window; the program links a DesktopNotifications backend
# (q480_notify_linux or q480_notify_virtual).
add_library(q480_firmware_notice STATIC FirmwareNotice.cpp)
target_include_directories(q480_firmware_notice PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
target_link_libraries(q480_firmware_notice PUBLIC q480_services_api q480_protocol)
q480_warnings(q480_firmware_notice)
