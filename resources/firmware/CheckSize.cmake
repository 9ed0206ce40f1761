# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DFILE=<image> -DMIN=<bytes> -P CheckSize.cmake: fails the build when
# the firmware image is shorter than the loader sends.
file(SIZE "${FILE}" size)
if(size LESS MIN)
    message(FATAL_ERROR "Firmware image ${FILE} has ${size} bytes; the loader needs at least ${MIN}")
endif()
