# Registers one CTest test per GoogleTest suite of a test binary: the suite's
# tests then run in one process, in their order. Run after the binary is
# built (cmake -P), with EXE (the binary), PREFIX (the names' prefix), LABEL,
# TIMEOUT (seconds per suite), WORKDIR and OUT (the CTest file to write).
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${errors}")
endif()
# A typed or parameterised suite's line carries a comment naming its parameter.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(suite "")
set(runs OFF)
# A suite is registered once a test of it would run: gtest skips DISABLED_ ones.
macro(register_suite)
  if(runs)
    set(name "${PREFIX}:${suite}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " LABELS [==[${LABEL}]==] TIMEOUT ${TIMEOUT})\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*)\\.$")
    register_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(runs OFF)
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$" AND NOT suite STREQUAL "" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
    set(runs ON)
  endif()
endforeach()
register_suite()
file(WRITE "${OUT}" "${script}")
