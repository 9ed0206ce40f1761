# The loader is installed beside the control panel, which starts it from there
# (launcher, desktop entry and rules: panel/install.cmake).
if(TARGET q480-dfu-loader)
    install(TARGETS q480-dfu-loader RUNTIME DESTINATION lib/q480)
endif()
