# HID access (platform/HidPlatform.h), one backend per library; the program
# picks one at link time.
#   q480_hid_api      the interface only (product code links this)
#   q480_hid_virtual  bound in process to virtual Q480 instances (tests)
find_package(Threads REQUIRED)
add_library(q480_hid_api INTERFACE)
target_include_directories(q480_hid_api INTERFACE "${CMAKE_CURRENT_LIST_DIR}")

add_library(q480_hid_virtual STATIC "${CMAKE_CURRENT_LIST_DIR}/HidPlatform_virtual.cpp")
target_link_libraries(q480_hid_virtual PUBLIC q480_hid_api q480_virtual_hid Threads::Threads)
q480_warnings(q480_hid_virtual)
