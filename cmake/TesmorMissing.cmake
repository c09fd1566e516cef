# What the build leaves out when a package scripts/install-deps installs is missing: the part
# that needs it, with a warning. Under CI=true, where every such package must be there, a test
# of its own stands in for what was left out and fails, saying what is missing, so that no
# test program vanishes from a green run.
#   tesmor_missing(NAME TEXT...)   NAME names the test (missing_NAME); the TEXTs, joined, say
#                                  what is missing
function(tesmor_missing name)
    string(JOIN "" text ${ARGN})
    message(WARNING "${text}")
    if("$ENV{CI}" STREQUAL "true" AND BUILD_TESTING)
        add_test(NAME missing_${name} COMMAND ${CMAKE_COMMAND} -E echo "missing under CI=true: ${text}")
        set_tests_properties(missing_${name} PROPERTIES FAIL_REGULAR_EXPRESSION "missing under CI=true")
    endif()
endfunction()
