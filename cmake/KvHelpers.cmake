# kv_add_subsystem(<name> [DEPS targets...])
# One static library per subsystem directory: every .cpp/.c file of the directory and its
# subdirectories is part of it, so a new file needs no edit here.
function(kv_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kv_${name} STATIC ${srcs})
  target_include_directories(kv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(kv_${name} PRIVATE ${KV_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(kv_${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()
