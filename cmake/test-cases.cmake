# zel_test_case_names(<source> <variable>)
# Sets <variable> to the names (Suite.Case) of the TEST and TEST_F cases in <source>, so that each
# can be a ctest test of its own, and reconfigures when the source changes. Fails when there are
# none.
function(zel_test_case_names source variable)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX MATCHALL "\n(TEST|TEST_F)\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)" cases "${text}")
  set(names)
  foreach(case ${cases})
    string(REGEX REPLACE ".*\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)" "\\1.\\2" case "${case}")
    list(APPEND names ${case})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no test cases found in ${source}")
  endif()
  set(${variable} ${names} PARENT_SCOPE)
endfunction()
