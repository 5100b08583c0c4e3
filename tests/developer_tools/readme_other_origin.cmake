# cmake -DSOURCE=<project> -DBINARY=<scratch folder> -P this file: the README's command
# for another development origin (`cmake --preset dev -DKWB_EXTRA_ORIGINS="…"`), run
# as it stands but into a folder of its own (the dev build's own folder is the one
# the other tests run from), gives a build that allows that origin.
file(READ "${SOURCE}/README.md" readme)
if(NOT readme MATCHES "`cmake --preset dev -DKWB_EXTRA_ORIGINS=\"([^\"`]+)\"`")
  message(FATAL_ERROR "the README names no other origin with `cmake --preset dev -DKWB_EXTRA_ORIGINS=\"...\"`")
endif()
set(origin "${CMAKE_MATCH_1}")
file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" --preset dev -B "${BINARY}" "-DKWB_EXTRA_ORIGINS=${origin}"
                WORKING_DIRECTORY "${SOURCE}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(EXISTS "${BINARY}/developer-tools.json")
  file(READ "${BINARY}/developer-tools.json" settings)
endif()
file(REMOVE_RECURSE "${BINARY}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --preset dev -DKWB_EXTRA_ORIGINS=\"${origin}\" failed:\n${err}")
endif()
string(JSON allowed GET "${settings}" extra_origins 0)
if(NOT allowed STREQUAL origin)
  message(FATAL_ERROR "the build allows ${settings}, not ${origin}")
endif()
message(STATUS "the README's other origin ${origin} is allowed by the build it configures")
