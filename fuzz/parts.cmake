# What a fuzz target is built from besides its own source, for the fuzzing build
# (fuzz/CMakeLists.txt) and the suite's replay executables (tests/fuzzreplay): every library of
# the project, users before what they use (a target that uses neither program's symbols links
# nothing of either). fuzz_selfext compiles the self-extractor's driver into itself and takes the
# stub's other sources and the libraries the stub links (zlib included): the extractor's libraries
# define globals of the same names as the stub.
function(cinch_fuzz_parts name sources_var libs_var)
  set(sources)
  set(libs)
  if(name STREQUAL "fuzz_selfext")
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/selfext/*.cpp)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/selfext/unfurl.cpp)
    set(candidates cinch_decompress cinch_base)
  else()
    set(candidates cinch_extractor cinch_archiver cinch_methods cinch_compress cinch_decompress cinch_sf
        cinch_base)
  endif()
  foreach(lib ${candidates})
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  if(name STREQUAL "fuzz_selfext")
    list(APPEND libs ${CINCH_ZLIB_LIBRARY})
  endif()
  set(${sources_var} ${sources} PARENT_SCOPE)
  set(${libs_var} ${libs} PARENT_SCOPE)
endfunction()
