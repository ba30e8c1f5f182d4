# cmake -DLOGIC_DIR=<the logic's folder> -DLINKS=<tethra_logic's link libraries, "|" between> -P includes_no_window.cmake
#
# The application logic reaches the windows only through the set that the
# program installs: no file of it includes the user interface, the display
# or the program, and its library links none of them.
cmake_policy(SET CMP0057 NEW)
file(GLOB sources ${LOGIC_DIR}/*.h ${LOGIC_DIR}/*.cpp)
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^#include \"tethra/(ui/|display/|tethra\\.h)")
  get_filename_component(leaf ${source} NAME)
  foreach(line ${lines})
    list(APPEND found "${leaf}: ${line}")
  endforeach()
endforeach()
string(REPLACE "|" ";" links "${LINKS}")
foreach(link tethra_ui tethra_display tethra_program)
  if(link IN_LIST links)
    list(APPEND found "tethra_logic links ${link}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "The application logic reaches the windows directly:\n${found}")
endif()
