# Replays the fuzz targets over their seeds and every input that once broke
# them (fuzz/regressions/NAME/), with the normal compiler and sanitizer
# settings, as ordinary tests. Included from tests/CMakeLists.txt.
file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/targets/*_fuzz.cpp)
foreach(source ${FUZZ_TARGET_SOURCES})
  get_filename_component(program ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${program})
  add_executable(${program}_replay ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp ${source})
  target_link_libraries(${program}_replay PRIVATE marrowleaf_core)
  add_test(NAME fuzz_regressions.${name}
           COMMAND ${program}_replay ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name}
                   ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
endforeach()
