# SPDX-License-Identifier: GPL-3.0-or-later
# The accessibility bridge of the programs' windows: AT-SPI2 on the desktop's
# accessibility bus, for screen readers. Linked by the program shells only.
q480_presence_backend(q480_a11y_linux Accessibility_linux.cpp)
target_link_libraries(q480_a11y_linux PRIVATE q480_bus_linux PkgConfig::LIBSYSTEMD)
