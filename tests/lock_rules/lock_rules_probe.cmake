# Shows that the clang build rejects a broken lock rule: lock_rules_probe.cpp
# compiles clean as case 0 (the rules kept) and every other case, each
# breaking one rule, must fail with the analysis's complaint.
#   cmake -DCXX=<clang++> -DSOURCE=<probe.cpp> -DCASES=<n> "-DINCLUDES=<dir;dir>" -P lock_rules_probe.cmake
set(flags -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
foreach(case RANGE ${CASES})
  execute_process(COMMAND ${CXX} ${flags} -DTILO2_PROBE_CASE=${case} ${SOURCE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(case EQUAL 0)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "case 0 keeps every rule but does not compile:\n${out}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "case ${case} breaks a lock rule but compiles clean")
  elseif(NOT out MATCHES "requires holding mutex")
    message(FATAL_ERROR "case ${case} failed for another reason than its lock rule:\n${out}")
  else()
    string(REGEX MATCH "error: [^\n]*" first "${out}")
    message(STATUS "case ${case} rejected: ${first}")
  endif()
endforeach()
