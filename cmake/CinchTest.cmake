# Test labels, so that `ctest -L <label>` runs one kind (`make test` runs them all):
#   unit        the test runs no program: library code only
#   e2e         the test runs our programs on real files
#   peer        the test runs another ZIP tool (zip, unzip, 7zz, bsdtar, python3's zipfile)
#   slow        the test takes more than about 20 seconds, or is opted into with CINCH_SLOW_TESTS
#   fuzzreplay  replays a fuzz target's corpus and regressions (tests/fuzzreplay)
# A test can carry several (e2e and peer, say); every test carries unit, e2e, peer or fuzzreplay.

# cinch_test(NAME name SOURCES files... LIBS libs... [LABELS regex labels...])
# Builds one GoogleTest executable and registers its cases with CTest.
# End-to-end tests find the programs through CINCH_BIN_DIR and may use the
# scratch root CINCH_TMP_ROOT for their temporary directories.
# LABELS: pairs of a regex and comma-separated labels; a case gets the labels of the first regex
# its name matches (Prefix/Suite.Name/param), else "unit".
function(cinch_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;DEPENDS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # g++ 12 reports false -Wrestrict hits inside std::string at -O2 and above.
  target_compile_options(${T_NAME} PRIVATE -Wno-restrict)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    CINCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    CINCH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    TEST_LIST ${T_NAME}_TESTS PROPERTIES TIMEOUT 900)
  # The cases are known only when CTest runs, so a script of ours labels them then, after the
  # discovery script (CTest includes the files in the order they were added).
  set(rules "")
  foreach(rule IN LISTS T_LABELS)
    string(APPEND rules " [==[${rule}]==]")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${script}
    "include([==[${PROJECT_SOURCE_DIR}/cmake/CinchLabels.cmake]==])\n"
    "cinch_label_tests(\"\${${T_NAME}_TESTS}\"${rules})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# cinch_test_folder(LIBS libs... [LABELS regex labels...])
# Every test_*.cpp in the calling folder becomes one test executable named
# <folder>_<stem>, linked with the given libraries (those that exist), the shared
# test support library, and made to depend on the programs so end-to-end tests
# always run the current build. LABELS as for cinch_test, for every executable.
function(cinch_test_folder)
  cmake_parse_arguments(F "" "" "LIBS;LABELS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helper_*.cpp)
  set(libs)
  if(TARGET cinch_test_support)
    list(APPEND libs cinch_test_support)
  endif()
  foreach(lib ${F_LIBS})
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set(programs)
  foreach(p loosenf cinch2 cinchf unfurl2 unfurlf)
    if(TARGET ${p})
      list(APPEND programs ${p})
    endif()
  endforeach()
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    cinch_test(NAME ${folder}_${stem} SOURCES ${t} ${helpers} LIBS ${libs} DEPENDS ${programs}
      LABELS ${F_LABELS})
  endforeach()
endfunction()
