# What goes with the program into an installation and into the Debian
# package: the manual page, the changelog and the copyright file, laid out
# as Debian wants them, and CPack's description of the package.
#
# The version is the project's alone. The manual page's title line and the
# changelog's newest entry spell it out by hand, so a configure run that
# finds them naming another one stops.

set(POWERSUM_MAINTAINER "powersum maintainers <maintainers@users.noreply.c-seed-0bfaf563.example>")
set(powersum_manual ${PROJECT_SOURCE_DIR}/powersum.1)
set(powersum_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${powersum_manual}
             ${powersum_changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright.in)

string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
file(STRINGS ${powersum_manual} manual_title REGEX "^\\.TH " LIMIT_COUNT 1)
if(NOT manual_title MATCHES "\"powersum ${version_pattern}\"")
  message(FATAL_ERROR "powersum.1: the .TH line must name \"powersum ${PROJECT_VERSION}\", "
                      "the project's version; it reads: ${manual_title}")
endif()
file(STRINGS ${powersum_changelog} newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^powersum \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry must be version ${PROJECT_VERSION}, "
                      "the project's version; it reads: ${newest_entry}")
endif()

# The copyright file in Debian's machine-readable form, from LICENSE
# (cmake/license.cmake).
set(powersum_copyright ${PROJECT_BINARY_DIR}/packaging/copyright)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${powersum_copyright} @ONLY)

# The manual page and the changelog compressed with gzip -9n: no file name
# and no time stamp in the header, so the same sources give the same bytes.
set(compressed_docs "")
foreach(source ${powersum_manual} ${powersum_changelog})
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${compressed} COMMAND gzip -9n --stdout ${source} > ${compressed}
                     DEPENDS ${source} COMMENT "Compressing ${name}")
  list(APPEND compressed_docs ${compressed})
endforeach()
# Built with the program, so that installing after the quick start's build
# finds them.
add_custom_target(powersum_docs DEPENDS ${compressed_docs})
add_dependencies(powersum powersum_docs)

install(TARGETS powersum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/packaging/powersum.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${powersum_copyright} ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian's one false finding, explained in the file.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME powersum)

# The Debian package: `cpack -G DEB` in the release build folder makes
# powersum_<version>_<arch>.deb, the program stripped. Its Depends line
# comes from the libraries the program really links (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME powersum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console calculator for sums of powers")
set(CPACK_PACKAGE_DESCRIPTION
    "powersum asks for an exponent m and an upper limit n and prints the sum of
k^m for k = 1 ... n in double precision, every step rounded as an x87 unit with
extended precision rounds it. Its texts are Japanese, written as Shift_JIS; a
terminal is shown them in its own character set, files and pipes get the bytes
unchanged.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${POWERSUM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Packaging and installing need the program built, not the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
