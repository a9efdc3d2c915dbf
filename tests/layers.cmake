# The layers as the build draws them, checked on what it made (cmake -P, from ctest):
# - qvbj-bank's link map (MAP) takes objects from the store, the PC and the host, and from
#   no archive of the door kit (door, comm, screen, mt) or the game;
# - a store source sees pc/ and nothing above it: an include of a door header fails to
#   compile with the store's include view, while one of a PC header compiles.
foreach(var MAP CXX VIEWS SCRATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "layers.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ ${MAP} map)
foreach(layer store pc host bank)
  if(NOT map MATCHES "libqvbj_${layer}\\.a\\(")
    message(FATAL_ERROR "qvbj-bank's link map takes nothing from libqvbj_${layer}.a: the map is not what it should be")
  endif()
endforeach()
foreach(layer door comm screen mt game)
  string(REGEX MATCH "[^\n]*libqvbj_${layer}\\.a\\([^)]*\\)" hit "${map}")
  if(hit)
    message(FATAL_ERROR "qvbj-bank links an object of ${layer}/: ${hit}")
  endif()
endforeach()

file(MAKE_DIRECTORY ${SCRATCH})
function(probe name text expect_ok)
  file(WRITE ${SCRATCH}/${name}.cpp "${text}\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${VIEWS}/qvbj_store ${SCRATCH}/${name}.cpp
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "a store source that includes only what it may (${name}) does not compile")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "a store source that includes a header it may not see (${name}) compiles")
  endif()
endfunction()
probe(store_sees_pc "#include \"store/bank.h\"\n#include \"pc/pc.h\"" TRUE)
probe(store_sees_door "#include \"door/door.h\"" FALSE)
probe(store_sees_game "#include \"game/game.h\"" FALSE)
probe(store_sees_host "#include \"host/host.h\"" FALSE)
message(STATUS "layers: qvbj-bank links no door kit or game object; the store sees pc/ only")
