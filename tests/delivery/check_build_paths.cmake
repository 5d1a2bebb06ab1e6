# Fails when a binary holds the path of the source or the build directory
# (compiled-in file names, debug information, run paths).
#   cmake -DBINARIES="a;b" -DPATHS="/src;/build" -P check_build_paths.cmake
foreach(binary IN LISTS BINARIES)
  foreach(path IN LISTS PATHS)
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${path}")
    file(STRINGS "${binary}" found REGEX "${pattern}" LIMIT_COUNT 3)
    if(found)
      message(FATAL_ERROR "${binary} holds the build machine's path ${path}:\n${found}")
    endif()
  endforeach()
  message(STATUS "no build path in ${binary}")
endforeach()
