# cinch_require_library(VAR header library package): sets VAR_INCLUDE and VAR_LIBRARY to the
# system library's include directory and file, or ends the configuration with an error that names
# the Debian package to install. A library found once (the results are cached) is not searched again.
function(cinch_require_library var header library package)
  find_path(${var}_INCLUDE ${header})
  find_library(${var}_LIBRARY ${library})
  if(NOT ${var}_INCLUDE OR NOT ${var}_LIBRARY)
    message(FATAL_ERROR "The programs need ${library} (${header}): install ${package}, "
                        "for example with .ci/run or apt-get install ${package}")
  endif()
  set(${var}_INCLUDE ${${var}_INCLUDE} PARENT_SCOPE)
  set(${var}_LIBRARY ${${var}_LIBRARY} PARENT_SCOPE)
endfunction()
