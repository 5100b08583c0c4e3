# cmake -DSOURCE=<project> -DBINARY=<scratch folder> -DSETTINGS=<-Dx=y,...> -DMESSAGE=<text> -P this file:
# configures the project with the settings and passes only when that fails with
# a message holding MESSAGE (any other failure is not the refusal under test).
string(REPLACE "," ";" settings "${SETTINGS}")
file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G Ninja ${settings}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${BINARY}")
if(rc EQUAL 0)
  message(FATAL_ERROR "configuring with ${SETTINGS} succeeded; it must fail")
endif()
string(FIND "${err}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "configuring with ${SETTINGS} failed, but not with '${MESSAGE}':\n${err}")
endif()
message(STATUS "configuring with ${SETTINGS} failed as it must: ${MESSAGE}")
