# What `cmake --install` puts where, and the Debian packages CPack builds from it: one
# package for each deliverable.
include(GNUInstallDirs)

# Debian wants manual pages and changelogs packed with gzip -9n (no name or time stamp inside).
function(tavora_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9n -c ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
endfunction()
set(packed ${CMAKE_BINARY_DIR}/packed)
file(MAKE_DIRECTORY ${packed})
tavora_gzip(${PROJECT_SOURCE_DIR}/docs/man/kelvane.1 ${packed}/kelvane.1.gz)
tavora_gzip(${PROJECT_SOURCE_DIR}/docs/man/dorvik.1 ${packed}/dorvik.1.gz)
tavora_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${packed}/changelog.gz)
add_custom_target(packed_docs ALL
    DEPENDS ${packed}/kelvane.1.gz ${packed}/dorvik.1.gz ${packed}/changelog.gz)

# The documentation every package carries: README, copyright and changelog.
foreach(package kelvane dorvik)
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES README.md cmake/debian/copyright ${packed}/changelog.gz DESTINATION ${doc}
            COMPONENT ${package})
    install(FILES ${packed}/${package}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${package})
endforeach()

install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelvane)

install(TARGETS dorvik LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dorvik)
# The host finds the library beside it through its run path, $ORIGIN/../<libdir>
# (reportsvc/cli/CMakeLists.txt), under any prefix.
install(TARGETS dorvik_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dorvik)
install(FILES reportsvc/dorvik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dorvik)
configure_file(cmake/dorvik.pc.in ${CMAKE_BINARY_DIR}/dorvik.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dorvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dorvik)
set(dorvik_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/dorvik)
install(FILES engine/README.md DESTINATION ${dorvik_doc} RENAME templates-and-expressions.md
        COMPONENT dorvik)
install(FILES reportsvc/README.md DESTINATION ${dorvik_doc} RENAME library.md COMPONENT dorvik)
install(FILES reportsvc/samples/payment_voucher.frf examples/dorvik_host.py
        DESTINATION ${dorvik_doc}/examples COMPONENT dorvik)
install(FILES cmake/debian/dorvik/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME dorvik COMPONENT dorvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavora)
set(CPACK_PACKAGE_VENDOR "Tavora")
set(CPACK_PACKAGE_CONTACT "Tavora maintainers <maintainers@tavora.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Each package's description starts with its own summary line. CPackDeb prepends the project's
# summary to every component's description unless that summary is CPack's default, so it is
# set to exactly that default here.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_KELVANE_PACKAGE_NAME kelvane)
# The wizard needs a windowing platform plugin (xcb), which Qt's GUI package only recommends.
set(CPACK_DEBIAN_KELVANE_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-qpa-plugins")
set(CPACK_COMPONENT_KELVANE_DESCRIPTION
    "Online update wizard\nKeeps an installed application at the version its HTTP update server\npublishes: version check, file list, resumable download, backup, install,\nrollback and restart of the main program.")
set(CPACK_DEBIAN_DORVIK_PACKAGE_NAME dorvik)
# libpq5 is opened at run time (platform/db/libpq_library_internal.h), so shlibdeps cannot see it.
set(CPACK_DEBIAN_DORVIK_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-image-formats-plugins, libpq5")
set(CPACK_COMPONENT_DORVIK_DESCRIPTION
    "Report service library and its command-line host\nDesigns, previews, renders, exports and imports report templates kept in\nan SQLCipher database, with Chinese and English money, number and date\nfunctions for report expressions.")
# The ldconfig trigger, which lintian asks of a package with a shared library.
set(CPACK_DEBIAN_DORVIK_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/dorvik/triggers)
set(CPACK_COMPONENTS_ALL kelvane dorvik)
include(CPack)
