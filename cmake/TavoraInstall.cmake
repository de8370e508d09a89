# What `cmake --install` puts where, and the Debian packages CPack builds from it: one
# package for each deliverable.
include(GNUInstallDirs)

install(TARGETS kelvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kelvane)
install(FILES docs/man/kelvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelvane)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/../kelvane COMPONENT kelvane)

install(TARGETS dorvik LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dorvik)
install(TARGETS dorvik_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dorvik)
# The host finds the library beside it under any prefix.
set_target_properties(dorvik_cli PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(FILES reportsvc/dorvik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dorvik)
configure_file(cmake/dorvik.pc.in ${CMAKE_BINARY_DIR}/dorvik.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/dorvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dorvik)
install(FILES docs/man/dorvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT dorvik)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/../dorvik COMPONENT dorvik)
install(FILES engine/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/../dorvik
        RENAME templates-and-expressions.md COMPONENT dorvik)
install(FILES reportsvc/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/../dorvik
        RENAME library.md COMPONENT dorvik)
install(FILES reportsvc/samples/payment_voucher.frf examples/dorvik_host.py
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/../dorvik/examples COMPONENT dorvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavora)
set(CPACK_PACKAGE_VENDOR "Tavora")
set(CPACK_PACKAGE_CONTACT "Tavora maintainers <maintainers@tavora.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KELVANE_PACKAGE_NAME kelvane)
set(CPACK_DEBIAN_KELVANE_PACKAGE_DEPENDS "fonts-wqy-microhei")
set(CPACK_COMPONENT_KELVANE_DESCRIPTION
    "Online update wizard\n Keeps an installed application at the version its HTTP update server publishes.")
set(CPACK_DEBIAN_DORVIK_PACKAGE_NAME dorvik)
set(CPACK_DEBIAN_DORVIK_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-image-formats-plugins")
set(CPACK_COMPONENT_DORVIK_DESCRIPTION
    "Report service library and its command-line host\n Designs, previews, renders, exports and imports report templates kept in an SQLCipher database.")
set(CPACK_COMPONENTS_ALL kelvane dorvik)
include(CPack)
