# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop notifications (platform/DesktopNotifications.h): the real backend on
# the session bus and the virtual one for tests. A program links one.
q480_presence_backend(q480_notify_linux DesktopNotifications_linux.cpp)
target_link_libraries(q480_notify_linux PRIVATE q480_bus_linux PkgConfig::LIBSYSTEMD)
q480_presence_backend(q480_notify_virtual DesktopNotifications_virtual.cpp)
