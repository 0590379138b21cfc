# Installs the build tree BUILD_DIR into a temporary prefix, builds the host application of
# this folder against it with find_package(qtxhost), and runs it on the installed plug-in.
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no temporary folder")
endif()
set(prefix ${work}/prefix)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "${ARGN} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
include(GNUInstallDirs)
set(libdir ${prefix}/${CMAKE_INSTALL_LIBDIR})
foreach(f ${libdir}/libKorvane.so ${libdir}/libqtxhost.so.${VERSION} ${libdir}/libqtxhost.so.${VERSION_MAJOR}
          ${libdir}/libqtxhost.so ${prefix}/include/qtx/QTX3rdController.h ${prefix}/include/qtx/device.h
          ${prefix}/bin/korvane-db ${prefix}/bin/korvane-sim ${prefix}/bin/korvane-host
          ${libdir}/cmake/qtxhost/qtxhostConfigVersion.cmake)
  if(NOT EXISTS ${f})
    file(REMOVE_RECURSE ${work})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

step(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${work}/build -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
step(${CMAKE_COMMAND} --build ${work}/build)
step(${work}/build/host_app ${libdir}/libKorvane.so)
set(expected "ttime 2025-05-20 12:34:56\nbase SendDeviceData 0\nplugin entries found\n")
if(NOT out STREQUAL expected)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "the host application printed:\n${out}\ninstead of:\n${expected}")
endif()
# The installed tools start from the installed host library.
step(${prefix}/bin/korvane-host --help)
file(REMOVE_RECURSE ${work})
