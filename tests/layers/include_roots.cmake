# Shows that the layers' include roots keep a layer from including a higher layer's header:
# with the include roots of the storage layer and the foundation below it, a source that
# includes a foundation header compiles and one that includes a controller header does not.
# Arguments: -DCXX=<compiler> -DROOTS=<include roots, ;-separated> -DWORK=<scratch folder>
file(MAKE_DIRECTORY ${WORK})
set(flags -std=c++17 -fsyntax-only)
foreach(root ${ROOTS})
  list(APPEND flags -I${root})
endforeach()

function(probe name include expect_ok)
  file(WRITE ${WORK}/${name}.cpp "#include \"${include}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${WORK}/${name}.cpp RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${include} does not compile with the storage layer's roots:\n${err}")
  endif()
  if(NOT expect_ok)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${include} compiles with the storage layer's roots")
    endif()
    string(FIND "${err}" "${include}: No such file or directory" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${include} fails for another reason than a missing header:\n${err}")
    endif()
  endif()
endfunction()

probe(downward "base/clock.h" TRUE)
probe(upward "core/korvane.h" FALSE)
