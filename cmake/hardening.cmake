# Debian's hardening flags, those `dpkg-buildflags` gives with every
# hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all): fortified
# C library calls, stack protector, read-only relocations bound at start-up
# (full RELRO). The package and an installed program are built so, as
# Debian builds its own; lintian checks the result (.ci/deb.sh).
#
# Native Linux builds only: cross builds test the arithmetic under qemu,
# and a sanitizer build has checks of its own that the fortified calls
# would stand in front of. Not in a build without optimisation, where the
# C library's fortified headers do nothing but warn.
set(powersum_hardening_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING
   AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(powersum_hardening_default ON)
endif()
option(POWERSUM_HARDENING "Build with Debian's hardening flags (native Linux)"
       ${powersum_hardening_default})

if(POWERSUM_HARDENING)
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
                      -fstack-protector-strong -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# The compiler's version stamp, the .comment section, tells a user of the
# program nothing; Debian's packages go without it.
function(powersum_drop_comment_section target)
  if(POWERSUM_HARDENING AND CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
                       VERBATIM)
  endif()
endfunction()
