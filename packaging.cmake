# What `cmake --install` puts where, and the Debian package `cpack -G DEB` makes of it: the
# fast programs, their manual pages (gzip-compressed, as Debian keeps them) and the licence
# (the plain twins are for the tests only).
include(GNUInstallDirs)

# The manual pages. A source page's footer names the package without its version, so that
# `man -l` on the source reads cleanly; the built page (build/man/NAME.1, what the tests read)
# gets the version of project() in its .TH line, and NAME.1.gz is what is installed.
set(man_sources hapwin/hapwin.1 hapflow/hapflow.1 happlot/happlot.1
                hapld/hapld.1 hapld/hapld-stream.1 hapld/hapld-plot.1 hapld/hapld-matrix.1
                hapld/hapld-prune.1 hapld/hapld-clump.1 hapld/hapld-decay.1)
set(man_compressed)
foreach(source ${man_sources})
  get_filename_component(page ${source} NAME)
  set(built ${PROJECT_BINARY_DIR}/man/${page})
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  string(REGEX REPLACE "^(\\.TH [^\n]* \"hapld)\"" "\\1 ${PROJECT_VERSION}\"" versioned "${text}")
  if(versioned STREQUAL text)
    message(FATAL_ERROR "${source}: the .TH line's footer must be \"hapld\", without a version")
  endif()
  # Written only when it changes; a change of the source page configures again.
  file(CONFIGURE OUTPUT ${built} CONTENT "${versioned}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  # -n: no name or time stamp in the header, so that the same page gives the same bytes.
  add_custom_command(OUTPUT ${built}.gz
    COMMAND gzip -9nc ${built} > ${built}.gz
    DEPENDS ${built} VERBATIM)
  list(APPEND man_compressed ${built}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_compressed})
install(FILES ${man_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS hapwin hapflow happlot hapld_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Where bash-completion looks for a command's completion, under the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/hapld/hapld.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME hapld)
# The licence in Debian's machine-readable form, and the package's changelog, where Debian
# keeps them (share/doc/PACKAGE).
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${doc_dir})
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})

# The address is a placeholder: whoever builds the package for others names themself here
# (cmake -DHAPLD_MAINTAINER="Name <address>").
set(HAPLD_MAINTAINER "hapld developers <hapld-devel@example.org>"
    CACHE STRING "the Debian package's Maintainer field")
set(CPACK_PACKAGE_NAME hapld)
set(CPACK_PACKAGE_VENDOR "hapld developers")
set(CPACK_PACKAGE_CONTACT "${HAPLD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HAPLD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact pairwise linkage disequilibrium from VCF/BCF files")
# The extended description, under the summary's line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tools for population genetics that report r-squared and D' between pairs of
biallelic loci, with the phase of double heterozygotes estimated by EM:
hapld pairs writes a table with a header and a column per fact (BGZF with a
tabix index on request), hapwin reads regions of indexed VCF.gz or BCF files,
hapflow reads a text stream of genotype records, and happlot draws the
output as a rotated-triangle LD heatmap (SVG, PNG or PDF).
All results are the same, bit for bit, on any number of threads.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY hapld)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The licence (MIT, LICENSE) is in the package as share/doc/hapld/copyright.
set(CPACK_STRIP_FILES ON)
# The shared libraries' packages (htslib, cairo, ...) are read from the programs' own links by
# dpkg-shlibdeps; happlot's text is drawn in the DejaVu fonts, which no link shows.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
# The Python package, where built: its module is for this one Python version, and it imports
# NumPy and pandas.
if(HAPLD_PYTHON)
  set(python_version ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR})
  math(EXPR python_next "${Python_VERSION_MINOR} + 1")
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", python3 (>= ${python_version}), python3 (<< ${Python_VERSION_MAJOR}.${python_next}), python3-numpy, python3-pandas")
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "
The Python package hapld gives the pairs as NumPy arrays and pandas tables.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
