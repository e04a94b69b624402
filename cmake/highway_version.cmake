# The oldest Highway the fast sum's kernel builds with. Its dispatch rests on
# Highway's public target macros alone (fast_sum/sum_kernel_dispatch.cpp),
# so later versions need no check here: highway_targets_test holds the
# kernel's choice against each one's library.
set(POWERSUM_HWY_VERSION_MIN 1.0.3)

# Fails the configuration unless the Highway below `include_dir` is of the
# minimum version or later. Its version macros stand in hwy/highway.h up to
# Highway 1.0 and in hwy/base.h from 1.1 on: the first header of the two
# that has them tells.
function(powersum_check_highway_version include_dir)
  set(version "")
  foreach(header highway.h base.h)
    set(path ${include_dir}/hwy/${header})
    if(version STREQUAL "" AND EXISTS ${path})
      file(STRINGS ${path} version_lines REGEX "^#define HWY_(MAJOR|MINOR|PATCH) +[0-9]+")
      set(parts "")
      foreach(part MAJOR MINOR PATCH)
        foreach(line IN LISTS version_lines)
          if(line MATCHES "^#define HWY_${part} +([0-9]+)")
            list(APPEND parts ${CMAKE_MATCH_1})
            break()
          endif()
        endforeach()
      endforeach()
      list(LENGTH parts found)
      if(found EQUAL 3)
        list(JOIN parts "." version)
        set(source ${path})
      endif()
    endif()
  endforeach()
  if(version STREQUAL "")
    message(FATAL_ERROR "Highway: no version (HWY_MAJOR, HWY_MINOR, HWY_PATCH) in "
                        "${include_dir}/hwy/highway.h or base.h; the fast sum needs Highway "
                        "${POWERSUM_HWY_VERSION_MIN} or later")
  endif()
  if(version VERSION_LESS POWERSUM_HWY_VERSION_MIN)
    message(FATAL_ERROR "Highway ${version} (${source}) is older than the fast sum needs: "
                        "Highway ${POWERSUM_HWY_VERSION_MIN} or later")
  endif()
  message(STATUS "Highway ${version} (${source})")
endfunction()
