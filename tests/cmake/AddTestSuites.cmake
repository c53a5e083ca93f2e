# Run by ctest (script mode) before the tests: lists the gtest cases of TEST_EXECUTABLE and writes one ctest test
# per test suite, or one per test case when PER_CASE is set, into TESTS_FILE.
# Each test process costs about a second of start-up under the sanitizers (loading, relocating, Qt), so a suite
# shares one process; executables whose cases must not share a display run one case per process.

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}${listing_errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(names "")
set(suite "")
foreach(line IN LISTS lines)
    # "Suite.  # TypeParam = ..." opens a suite; "  Case  # GetParam() = ..." is one of its cases.
    string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
        set(suite "${CMAKE_MATCH_1}")
        if(NOT PER_CASE)
            list(APPEND names "${suite}")
        endif()
    elseif(PER_CASE AND line MATCHES "^  ([^ ]+)$")
        list(APPEND names "${suite}.${CMAKE_MATCH_1}")
    endif()
endforeach()

# The test main says so when every case it ran was skipped and none failed; gtest's own summary lines cannot tell
# a suite whose only case failed from one whose only case was skipped.
set(skipped "Every selected test was skipped\\.")
foreach(name IN LISTS names)
    if(PER_CASE)
        set(filter "${name}")
    else()
        set(filter "${name}.*")
    endif()
    string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIRECTORY}]==] "
        "ENVIRONMENT [==[${TEST_ENVIRONMENT}]==] SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
    # list(FIND), not IN_LIST: ctest reads this without the project's policies.
    list(FIND TEST_RUN_ALONE "${name}" alone)
    if(NOT alone EQUAL -1)
        string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RUN_SERIAL TRUE)\n")
    endif()
    if(TEST_RESOURCE_LOCK)
        string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES RESOURCE_LOCK [==[${TEST_RESOURCE_LOCK}]==])\n")
    endif()
endforeach()
file(WRITE "${TESTS_FILE}" "${script}")
