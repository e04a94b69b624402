# The Highway versions the fast sum's kernel dispatch was checked against
# (fast_sum/sum_kernel_dispatch.cpp rebuilds Highway's dispatch from parts
# of its headers that are not its public interface, and lists the processor
# features of each x86 target). Another version may name its targets or
# lay out its tables otherwise, or add targets the dispatch would never
# choose: widen the range only after highway_targets_test passes with it.
set(POWERSUM_HWY_VERSION_MIN 1.0.3)
set(POWERSUM_HWY_VERSION_MAX 1.0.3)

# Fails the configuration unless hwy/highway.h below `include_dir` is of a
# version in the range above.
function(powersum_check_highway_version include_dir)
  set(header ${include_dir}/hwy/highway.h)
  file(STRINGS ${header} version_lines REGEX "^#define HWY_(MAJOR|MINOR|PATCH) +[0-9]+")
  set(version "")
  foreach(part MAJOR MINOR PATCH)
    set(number "")
    foreach(line IN LISTS version_lines)
      if(line MATCHES "^#define HWY_${part} +([0-9]+)")
        set(number ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(number STREQUAL "")
      message(FATAL_ERROR "Highway: no HWY_${part} in ${header}; the kernel dispatch was checked "
                          "with Highway ${POWERSUM_HWY_VERSION_MIN} to ${POWERSUM_HWY_VERSION_MAX}")
    endif()
    string(APPEND version ".${number}")
  endforeach()
  string(SUBSTRING ${version} 1 -1 version)
  if(version VERSION_LESS POWERSUM_HWY_VERSION_MIN OR version VERSION_GREATER
                                                       POWERSUM_HWY_VERSION_MAX)
    message(FATAL_ERROR "Highway ${version} (${header}) is outside the versions the fast sum's "
                        "kernel dispatch was checked with, ${POWERSUM_HWY_VERSION_MIN} to "
                        "${POWERSUM_HWY_VERSION_MAX} (see cmake/highway_version.cmake)")
  endif()
  message(STATUS "Highway ${version}: within the checked versions")
endfunction()
