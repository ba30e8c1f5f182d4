# The program's binary carries no fault injection: no symbol that the fault
# libraries define is defined in it, while the simulated cameras it runs
# with are. Arguments: NM, PROGRAM, FAULT_LIBS (|-separated), KEPT
# (|-separated symbol names, demangled, that must be present).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" fault_libs "${FAULT_LIBS}")
string(REPLACE "|" ";" kept "${KEPT}")

# Strongly defined symbols only: weak ones (inline functions, template
# instances) may be shared with the program's own code.
function(strong_symbols file out)
  execute_process(COMMAND ${NM} --defined-only --format=posix ${file}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" rows "${text}")
  set(names "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^([^ ]+) [TDBR] ")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(fault_symbols "")
foreach(lib IN LISTS fault_libs)
  strong_symbols(${lib} names)
  if(NOT names)
    message(FATAL_ERROR "no symbols read from ${lib}")
  endif()
  list(APPEND fault_symbols ${names})
endforeach()

strong_symbols(${PROGRAM} program_symbols)
set(found "")
foreach(name IN LISTS fault_symbols)
  if(name IN_LIST program_symbols)
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "the program carries fault injection:\n  ${text}")
endif()

execute_process(COMMAND ${NM} -C --defined-only ${PROGRAM} OUTPUT_VARIABLE demangled)
foreach(name IN LISTS kept)
  string(FIND "${demangled}" " ${name}(" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the program lacks ${name}: the check would see nothing")
  endif()
endforeach()
