# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it: the
# fast programs and their manual pages (the plain twins are for the tests only).
include(GNUInstallDirs)

foreach(program hapwin hapflow happlot hapld)
  configure_file(${PROJECT_SOURCE_DIR}/${program}/${program}.1 ${PROJECT_BINARY_DIR}/man/${program}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
# hapld's stream, plot and decay commands have pages of their own beside hapld.1.
foreach(page hapld-stream hapld-plot hapld-decay)
  configure_file(${PROJECT_SOURCE_DIR}/hapld/${page}.1 ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(TARGETS hapwin hapflow happlot hapld_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where bash-completion looks for a command's completion, under the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/hapld/hapld.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME hapld)

set(CPACK_PACKAGE_NAME hapld)
set(CPACK_PACKAGE_VENDOR "hapld developers")
set(CPACK_PACKAGE_CONTACT "hapld developers <hapld@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact pairwise linkage disequilibrium from VCF/BCF regions and genotype streams")
set(CPACK_PACKAGE_INSTALL_DIRECTORY hapld)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The dependencies, htslib's runtime package among them, are read from the programs' own
# links by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
