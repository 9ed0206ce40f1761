# Status item, About window, firmware dialog and the start of the loader: part
# of the panel component. The program links the real child-process and
# login-item backends; tests link the virtual login list instead.
if(TARGET q480_panel_component)
    target_sources(q480_panel_component PRIVATE
        KPXSystemTrayIconComponent.cpp
        Q480AboutWindow.cpp
        MainComponentAbout.cpp
        MainComponentFirmware.cpp
        LoaderLaunch.cpp)
    target_compile_definitions(q480_panel_component PRIVATE
        "Q480_DOWNLOAD_PAGE_ADDRESS=\"${Q480_DOWNLOAD_PAGE_ADDRESS}\""
        "Q480_CONTACT_PAGE_ADDRESS=\"${Q480_CONTACT_PAGE_ADDRESS}\""
        "Q480_SUPPORT_PHONE=\"${Q480_SUPPORT_PHONE}\"")
    target_link_libraries(q480_panel_component PUBLIC q480_presence_api q480_childprocess_linux)
endif()
if(TARGET q480-control-panel)
    target_link_libraries(q480-control-panel PRIVATE q480_login_linux)
endif()
