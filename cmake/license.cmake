# The copyright holder and the licence's terms, taken from LICENSE, the one
# place they are written: --version prints the copyright line, the Debian
# package's copyright file carries both.
set(powersum_license ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${powersum_license})
file(READ ${powersum_license} license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line")
endif()
set(POWERSUM_COPYRIGHT "${CMAKE_MATCH_1}")
# The terms below the copyright line, each line indented by one blank, an
# empty line written as " .", as Debian's copyright file wants them.
string(FIND "${license}" "Permission is hereby granted" terms_start)
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(POWERSUM_LICENSE_TEXT " ${terms}")
