# The Debian package harvelin (`cmake --build <dir> --target package`): the five programs side
# by side in /usr/lib/harvelin with the ".package-managed" marker that tells the update window a
# package manager owns them, the web interface's page (built into hvdesk, also kept beside it),
# a desktop entry and its icon. Dependencies come from dpkg-shlibdeps. The update window's tests
# install this package as the installer they are offered.
set(hv_package_dir lib/harvelin)
foreach(program hvsession hvhostd hvdesk hvlogin hvupdate)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${hv_package_dir})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/package-managed DESTINATION ${hv_package_dir}
        RENAME .package-managed)
if(TARGET hvdesk)
  set(hv_page_dir ${PROJECT_BINARY_DIR}/desktop/webui)
  if(HVDESK_BUNDLE_DIR)
    set(hv_page_dir ${HVDESK_BUNDLE_DIR})
  endif()
  install(DIRECTORY ${hv_page_dir}/ DESTINATION share/harvelin/page)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/harvelin.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/harvelin.svg
        DESTINATION share/icons/hicolor/scalable/apps)

file(STRINGS ${PROJECT_SOURCE_DIR}/internal/version/version.h hv_version_line
     REGEX "kVersion = \"[0-9.]+\"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" hv_version "${hv_version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harvelin)
set(CPACK_PACKAGE_VERSION ${hv_version})
set(CPACK_PACKAGE_VENDOR "Harvelin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Terminal sessions that keep running, used from this PC or from elsewhere")
set(CPACK_PACKAGE_CONTACT "Harvelin developers <dev@harvelin.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The windows name Chinese, Japanese and Korean in their own scripts: a font that has them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package of the regular build, unpacked and tried (it needs every program built).
if(NOT HV_SANITIZE)
  add_test(NAME package_deb COMMAND ${PROJECT_SOURCE_DIR}/packaging/package_test.sh
                                    ${PROJECT_BINARY_DIR})
endif()
