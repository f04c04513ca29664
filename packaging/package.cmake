# Installed layout and the Debian package (`scripts/package`). Paths are relative to the
# install prefix: /usr in the package, so the binary finds its template at ../share/zorvik.
include(GNUInstallDirs)

install(TARGETS zorvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY workspace-go/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zorvik/workspace-go)
install(FILES packaging/zorvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME dev.zorvik.desktop.desktop)
foreach(icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES config/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME dev.zorvik.desktop.png)
endforeach()
install(FILES ui/public/Icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME dev.zorvik.desktop.svg)
install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zorvik)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zorvik)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zorvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/zorvik.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zorvik)

# Debian wants the changelog and the manual gzipped with no timestamp (reproducible).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
foreach(pair IN ITEMS "debian/changelog:changelog.gz" "zorvik.1:zorvik.1.gz")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 from)
  list(GET parts 1 to)
  execute_process(COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/${from}
                  OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/${to})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${from})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvik)
set(CPACK_PACKAGE_VENDOR "zorvik")
set(CPACK_PACKAGE_CONTACT "zorvik maintainers <maintainers@zorvik.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop workbench for small Go web services")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "One window in which to install a Go toolchain, create small web services\nfrom a template, watch them run live, work on them with coding agents in a\nterminal or a chat, export them and deploy them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the app runs rather than links: git for projects, xdg-open for the browser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zorvik.dev")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Only the app's own files: no empty parent directories that dpkg already owns.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
