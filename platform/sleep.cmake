# SPDX-License-Identifier: GPL-3.0-or-later
# The sleep inhibitor (systemd-logind over the system bus) for the loader,
# which has no virtual backends: its tests use a private bus with a stand-in logind.
q480_presence_backend(q480_inhibit_linux SleepInhibitor_linux.cpp)
target_link_libraries(q480_inhibit_linux PRIVATE q480_bus_linux PkgConfig::LIBSYSTEMD)
