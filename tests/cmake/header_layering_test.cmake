# Configures a copy of the project FIXTURE in WORK, builds every probe that its table lists
# (probes.txt) and checks that each compiles, or is refused with the message the table gives.
# Then adds a header to a library's folder and checks that the next build lets it be included,
# with no edit of the project.
foreach(variable FIXTURE WORK MODULES GENERATOR MAKE_PROGRAM CXX)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "pass -D${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK}/source)
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -G ${GENERATOR}
            -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
            -DTAVORA_CMAKE_MODULES=${MODULES}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the fixture project does not configure:\n${output}")
endif()

# Builds `target`; a non-empty `refusal` is a regular expression that the failed build's output
# must match, an empty one means the build must succeed.
set(failures 0)
function(expect target refusal)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build --target ${target}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(refusal STREQUAL "" AND NOT status EQUAL 0)
        message(SEND_ERROR "${target}: refused, but should compile:\n${output}")
    elseif(NOT refusal STREQUAL "" AND status EQUAL 0)
        message(SEND_ERROR "${target}: compiles, but should be refused with \"${refusal}\"")
    elseif(NOT refusal STREQUAL "" AND NOT output MATCHES "${refusal}")
        message(SEND_ERROR "${target}: refused, but not with \"${refusal}\":\n${output}")
    else()
        message(STATUS "${target}: as expected")
    endif()
endfunction()

file(STRINGS ${WORK}/build/probes.txt probes)
foreach(probe IN LISTS probes)
    string(FIND "${probe}" "|" bar)
    string(SUBSTRING "${probe}" 0 ${bar} target)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${probe}" ${bar} -1 refusal)
    expect(${target} "${refusal}")
endforeach()

# A new header in a library's folder, included at once: no CMake edit, no configure by hand.
file(WRITE ${WORK}/source/base/added.h "// Added after the first configure.\n#pragma once\n")
expect(header_added_later "")
