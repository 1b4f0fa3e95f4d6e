# The layer check: a file may include its own folder and the folders on the
# floors below it, never one on its own floor or above. shelf/ and rules/
# share a floor on top of download/ and know nothing of each other; cli/ and
# app/ sit on top, side by side; tests/, bench/ and fuzz/ may include
# anything. download/ never includes libcurl.
#   cmake -DROOT=<source folder> -P tests/layers.cmake
cmake_minimum_required(VERSION 3.20)
set(floors text regex web download shelf,rules)
set(failures 0)

# The floor (0 = lowest) of `folder`, or -1 when it is on none.
function(floor_of folder result)
  set(rank 0)
  foreach(floor IN LISTS floors)
    string(REPLACE "," ";" members "${floor}")
    if("${folder}" IN_LIST members)
      set(${result} ${rank} PARENT_SCOPE)
      return()
    endif()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${result} -1 PARENT_SCOPE)
endfunction()

string(REPLACE "," ";" core_folders "${floors}")
list(LENGTH floors front_end_floor)
foreach(folder IN LISTS core_folders ITEMS cli app)
  floor_of(${folder} rank)
  if(rank EQUAL -1)
    set(rank ${front_end_floor})  # a front end: above every core folder
  endif()
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include [<\"]")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "^#include \"([a-z_]+)/" quoted "${line}")
      set(used ${CMAKE_MATCH_1})
      floor_of("${used}" used_rank)
      if(used STREQUAL "cli" OR used STREQUAL "app")
        set(used_rank ${front_end_floor})
      endif()
      if((quoted AND NOT used STREQUAL folder AND NOT used_rank LESS rank)
         OR (folder STREQUAL "download" AND line MATCHES "<curl/"))
        message(SEND_ERROR "${file}: ${line} (${folder}/ may not include that)")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
string(REPLACE ";" " < " shown "${floors}")
message(STATUS "layers: ${failures} include(s) against the floors ${shown} < cli, app")
