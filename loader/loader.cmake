# The firmware loader: its logic (USB scan, download, state machine) in a
# library the tests link without a display, and the program q480-dfu-loader.
add_library(q480_loader_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/dfuengine.cpp)
target_include_directories(q480_loader_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(q480_loader_core PUBLIC q480_juce PkgConfig::LIBUSB PRIVATE q480_firmware)
q480_warnings(q480_loader_core)
