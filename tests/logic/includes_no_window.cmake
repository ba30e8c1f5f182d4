# cmake -DLOGIC_DIR=<the logic's folder> -DSHELL_DIR=<the application shell's folder>
#       -DLINKS=<tethra_logic's link libraries, "|" between> -DSHELL_LINKS=<vekt_appcommon's> -P includes_no_window.cmake
#
# The application logic reaches the windows only through the set that the
# program installs: no file of it or of the application shell it stands on
# includes the user interface, the display or the program, and neither
# library links any of them.
cmake_policy(SET CMP0057 NEW)
file(GLOB sources ${LOGIC_DIR}/*.h ${LOGIC_DIR}/*.cpp ${SHELL_DIR}/*.h ${SHELL_DIR}/*.cpp)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^#include \"tethra/(ui/|display/|tethra\\.h)")
  get_filename_component(leaf ${source} NAME)
  foreach(line ${lines})
    list(APPEND found "${leaf}: ${line}")
  endforeach()
endforeach()
foreach(library tethra_logic vekt_appcommon)
  if(library STREQUAL "tethra_logic")
    string(REPLACE "|" ";" links "${LINKS}")
  else()
    string(REPLACE "|" ";" links "${SHELL_LINKS}")
  endif()
  foreach(link tethra_ui tethra_display tethra_program)
    if(link IN_LIST links)
      list(APPEND found "${library} links ${link}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "The application logic reaches the windows directly:\n${found}")
endif()
