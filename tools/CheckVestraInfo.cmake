# Runs vestra-info (PROGRAM) with the options it knows and with ones it does not, and compares
# the exit codes and the whole output.
set(version_line "vestra-info ${VERSION} (Vestra Renderer, Linux 64-bit build)\n")
set(usage "Usage: vestra-info [--help | --version]

Prints what the Vestra Renderer engine's foundation sees of this machine: the
resources and application-data directories, the processor and the number forms.

  --help     show this text and exit
  --version  show the version and exit
")

set(failures 0)
function(check)
    cmake_parse_arguments(ARG "" "CODE;OUT;ERR;OUT_BEGINS" "ARGS" ${ARGN})
    execute_process(COMMAND ${PROGRAM} ${ARG_ARGS}
        RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(problems "")
    if(NOT "${code}" STREQUAL "${ARG_CODE}")
        string(APPEND problems "exit code ${code}, expected ${ARG_CODE}\n")
    endif()
    if(DEFINED ARG_OUT_BEGINS)
        string(LENGTH "${ARG_OUT_BEGINS}" n)
        string(SUBSTRING "${out}" 0 ${n} head)
        if(NOT "${head}" STREQUAL "${ARG_OUT_BEGINS}")
            string(APPEND problems "output begins\n${head}\nexpected\n${ARG_OUT_BEGINS}\n")
        endif()
    elseif(NOT "${out}" STREQUAL "${ARG_OUT}")
        string(APPEND problems "output\n${out}\nexpected\n${ARG_OUT}\n")
    endif()
    if(NOT "${err}" STREQUAL "${ARG_ERR}")
        string(APPEND problems "error output\n${err}\nexpected\n${ARG_ERR}\n")
    endif()
    if(problems)
        message(SEND_ERROR "vestra-info ${ARG_ARGS}:\n${problems}")
    endif()
endfunction()

check(ARGS --version CODE 0 OUT "${version_line}" ERR "")
check(ARGS --help CODE 0 OUT "${usage}" ERR "")
check(ARGS CODE 0 OUT_BEGINS
    "${version_line}Shows what the engine's foundation sees of this machine.\n\nResources directory:"
    ERR "")
check(ARGS --frobnicate CODE 2 OUT ""
    ERR "vestra-info: unknown argument '--frobnicate'\n${usage}")
check(ARGS --help extra CODE 2 OUT "" ERR "vestra-info: unknown argument 'extra'\n${usage}")
check(ARGS --version --help CODE 2 OUT "" ERR "vestra-info: unknown argument '--help'\n${usage}")
