# SPDX-License-Identifier: GPL-3.0-or-later
# The status item (tray): a StatusNotifierItem on the session bus and the X11
# system tray (shipped), or the scripted virtual status area. Part of the
# presence bundles.
find_package(X11 REQUIRED)
q480_presence_backend(q480_status_linux StatusItem_linux.cpp StatusItemXEmbed_linux.cpp)
target_link_libraries(q480_status_linux PRIVATE q480_bus_linux PkgConfig::LIBSYSTEMD X11::X11 X11::Xfixes)
q480_presence_backend(q480_status_virtual StatusItem_virtual.cpp)

target_link_libraries(q480_presence_linux INTERFACE q480_status_linux)
target_link_libraries(q480_presence_virtual INTERFACE q480_status_virtual)
