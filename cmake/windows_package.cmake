# The Windows download: `cpack -G ZIP` in a Windows build folder makes
# powersum-<version>-windows-<processor>.zip, one folder holding the
# stripped powersum.exe, LICENSE and README.txt, the two texts with
# Windows line ends so that any editor there shows them as lines.

set(powersum_windows_readme ${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${powersum_windows_readme}
                                                               ${PROJECT_SOURCE_DIR}/LICENSE)

# The processor as a person picks the download: 64-bit or 32-bit x86.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(POWERSUM_WINDOWS_KIND "64-bit Windows (x86-64)")
else()
  set(POWERSUM_WINDOWS_KIND "32-bit Windows (x86)")
endif()
set(powersum_zip_texts ${PROJECT_BINARY_DIR}/packaging/zip)
configure_file(${powersum_windows_readme} ${powersum_zip_texts}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${powersum_zip_texts}/LICENSE @ONLY
               NEWLINE_STYLE CRLF)

install(TARGETS powersum RUNTIME DESTINATION .)
install(FILES ${powersum_zip_texts}/README.txt ${powersum_zip_texts}/LICENSE DESTINATION .)

set(CPACK_PACKAGE_NAME powersum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
