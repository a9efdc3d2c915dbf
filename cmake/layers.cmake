# How the build draws the layers: one static library per folder of the source root, an
# include "view" per target, and the helpers for the programs and tests built on them.

# qvbj_view(TARGET FOLDER...): TARGET's include path is views/TARGET in the build tree,
# a folder holding one symbolic link per named source folder and nothing else, so that
# "pc/pc.h" resolves and "host/host.h" does not unless host is named.
function(qvbj_view target)
  set(view ${CMAKE_BINARY_DIR}/views/${target})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view})
  foreach(folder ${ARGN})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PRIVATE ${view})
endfunction()

# qvbj_layer(NAME [DEPS LAYER...] [EXCLUDE REGEX]): the library qvbj_NAME of NAME/*.cpp
# (tests and sources matching REGEX left out), seeing and linking NAME and its DEPS only.
# Files added to the folder join the layer at the next build.
function(qvbj_layer name)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  add_library(qvbj_${name} STATIC ${sources})
  qvbj_view(qvbj_${name} ${name} ${L_DEPS})
  foreach(dep ${L_DEPS})
    target_link_libraries(qvbj_${name} PUBLIC qvbj_${dep})
  endforeach()
  set_property(GLOBAL PROPERTY QVBJ_DEPS_${name} ${L_DEPS})
endfunction()

# qvbj_layers_below(OUT LAYER...): the named layers and every layer they use, directly or
# through another.
function(qvbj_layers_below out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo layer)
    if(NOT layer IN_LIST seen)
      list(APPEND seen ${layer})
      get_property(deps GLOBAL PROPERTY QVBJ_DEPS_${layer})
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# qvbj_host_program(NAME SOURCE... [LAYERS LAYER...]): a Linux program of the system: the
# named layers (the game when none are named) and every layer below them on the PC model,
# bound to Linux by host/. Its own sources see exactly those layers and host/.
# The program is linked statically (QVBJ_STATIC): only the parts of the C library, the C++
# runtime and ncursesw it uses are mapped, and no dynamic loader runs (2.7 -> 1.5 MiB
# resident, start-up 1.8 -> 1.3 ms). Without it the C++ runtime alone is linked in, which
# spares all of libstdc++, libm and libgcc_s (close to a megabyte per process).
# A second program is one line: qvbj_host_program(qvbj-bank bank/main.cpp LAYERS bank).
function(qvbj_host_program name)
  cmake_parse_arguments(P "" "" "LAYERS" ${ARGN})
  if(NOT P_LAYERS)
    set(P_LAYERS game)
  endif()
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  qvbj_layers_below(below ${P_LAYERS} host)
  qvbj_view(${name} ${below})
  foreach(layer ${P_LAYERS})
    target_link_libraries(${name} PRIVATE qvbj_${layer})
  endforeach()
  target_link_libraries(${name} PRIVATE qvbj_host)
  if(QVBJ_STATIC AND NOT QVBJ_SANITIZE)
    target_link_options(${name} PRIVATE -static)
    # The static C library warns at every static link that getaddrinfo (a host name in tcp:
    # or listen:) needs the name-service libraries of the release it was built on at run
    # time; README says so. The linker's warnings are silenced for this link alone: the
    # sanitizer build links the same objects dynamically and still shows any other.
    if(QVBJ_LINK_QUIET)
      target_link_options(${name} PRIVATE -Wl,--no-warnings)
    endif()
  elseif(NOT QVBJ_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# qvbj_layer_tests(LAYER): LAYER_test from LAYER/*_test.cpp, linking LAYER, what it uses
# and the harness; the tests see those layers and tests/. The PC model's harness alone for
# the layers that do not reach the serial driver, its boot reset added for those that do.
function(qvbj_layer_tests layer)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  qvbj_layers_below(below ${layer})
  if(comm IN_LIST below)
    list(APPEND sources $<TARGET_OBJECTS:qvbj_testcomm>)
  endif()
  add_executable(${layer}_test ${sources})
  qvbj_view(${layer}_test ${below} tests)
  target_link_libraries(${layer}_test PRIVATE qvbj_${layer} qvbj_testpc GTest::gtest GTest::gtest_main util)
  add_test(NAME ${layer} COMMAND ${layer}_test)
  set_tests_properties(${layer} PROPERTIES ENVIRONMENT
                       "QVBJ_SOURCE_DIR=${CMAKE_SOURCE_DIR};QVBJ_BINARY=$<TARGET_FILE:qvbj>")
endfunction()
