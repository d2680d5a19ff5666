# cmake -DDIR=... -DMODE=reset|check -P logs.cmake
# Under CTest the sanitizers write their reports into DIR, so that a report of a child process
# whose output a test swallows is seen too. reset empties DIR before the tests; check fails, and
# shows every report, when any test or child process wrote one.
if(MODE STREQUAL "reset")
    file(REMOVE_RECURSE ${DIR})
    file(MAKE_DIRECTORY ${DIR})
    return()
endif()
file(GLOB reports ${DIR}/*)
if(reports)
    foreach(report ${reports})
        file(READ ${report} text)
        message("==== ${report}\n${text}")
    endforeach()
    list(LENGTH reports n)
    message(FATAL_ERROR "${n} sanitizer report(s) in ${DIR}")
endif()
message("no sanitizer reports")
