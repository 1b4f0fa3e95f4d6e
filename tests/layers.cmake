# The layer check: a file may include its own folder and the folders below
# it, never one above. cli/ and app/ sit on top, side by side; tests/, bench/
# and fuzz/ may include anything. download/ never includes libcurl.
#   cmake -DROOT=<source folder> -P tests/layers.cmake
set(order text regex web download shelf rules)
set(failures 0)
foreach(folder IN LISTS order ITEMS cli app)
  list(FIND order ${folder} rank)
  if(rank EQUAL -1)
    list(LENGTH order rank)  # a front end: above every core folder
  endif()
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^#include [<\"]")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "^#include \"([a-z_]+)/" quoted "${line}")
      set(used ${CMAKE_MATCH_1})
      list(FIND order "${used}" used_rank)
      if((quoted AND NOT used STREQUAL folder AND (used STREQUAL "cli" OR used STREQUAL "app"
          OR used_rank GREATER rank)) OR (folder STREQUAL "download" AND line MATCHES "<curl/"))
        message(SEND_ERROR "${file}: ${line} (${folder}/ may not include that)")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
message(STATUS "layers: ${failures} include(s) against the order ${order} < cli, app")
