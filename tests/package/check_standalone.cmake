# Installs the build tree BUILD_DIR's board files (the "runtime" component, stripped) into a
# temporary prefix, moves that folder elsewhere, and runs the moved korvane-sim on the demo
# scenario with the build tree and the source tree SOURCE_DIR hidden: a private mount
# namespace lays an empty folder over each, so nothing of either can be reached while the
# tests beside this one keep using them. EMULATOR, when set, runs the board's programs
# (qemu-user), also when they start each other. Before the run every installed program and
# library is checked: stripped, no RUNPATH element empty or outside $ORIGIN, and no text
# naming either tree.
cmake_minimum_required(VERSION 3.18)
execute_process(COMMAND mktemp -d OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "no temporary folder")
endif()

function(fail text)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "${text}")
endfunction()

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed (${rc}):\n${out}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/staged --component runtime --strip)
file(MAKE_DIRECTORY ${work}/elsewhere)
set(prefix ${work}/elsewhere/korvane)
file(RENAME ${work}/staged ${prefix})

# What the board gets: the programs, the plug-in, the host library by its soname, the data.
file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
list(SORT installed)
set(expected bin/korvane-db bin/korvane-host bin/korvane-sim lib/libKorvane.so lib/libqtxhost.so.1
  lib/libqtxhost.so.${VERSION} share/korvane/cabinet.json share/korvane/scenarios/demo.scn)
foreach(f ${expected})
  if(NOT f IN_LIST installed)
    fail("not installed: ${f} (installed: ${installed})")
  endif()
endforeach()

foreach(f bin/korvane-db bin/korvane-host bin/korvane-sim lib/libKorvane.so lib/libqtxhost.so.${VERSION})
  step(${READELF} -W -d -S ${prefix}/${f})
  if(out MATCHES "\\.debug_|\\.symtab")
    fail("${f} is not stripped")
  endif()
  if(out MATCHES "Library (runpath|rpath): \\[([^\n]*)\\]")
    set(runpath "${CMAKE_MATCH_2}")
    if(runpath MATCHES "(^|:)(:|$)")
      fail("${f} has RUNPATH [${runpath}] with an empty element: the loader searches the current folder")
    endif()
    string(REPLACE ":" ";" elements "${runpath}")
    foreach(e ${elements})
      if(NOT e MATCHES "^\\$ORIGIN(/|$)")
        fail("${f} has RUNPATH [${runpath}]: ${e} is not relative to $ORIGIN")
      endif()
    endforeach()
  endif()
  file(STRINGS ${prefix}/${f} names REGEX "${BUILD_DIR}|${SOURCE_DIR}")
  if(names)
    fail("${f} names the build or the source tree: ${names}")
  endif()
endforeach()

# The run, with both trees out of reach.
set(hide "")
foreach(dir ${BUILD_DIR} ${SOURCE_DIR})
  string(APPEND hide "mount -t tmpfs -o ro none '${dir}' && ")
endforeach()
execute_process(COMMAND unshare --map-root-user --mount sh -c "${hide} true" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${work})
  message("cannot hide the build tree: no private mount namespace here (unshare: ${err})")
  return()
endif()
set(run "exec")
if(EMULATOR)
  string(REPLACE ";" " " emulator_words "${EMULATOR}")
  set(run "KORVANE_EMULATOR='${emulator_words}' exec")
endif()
execute_process(
  COMMAND unshare --map-root-user --mount sh -c
    "${hide} test ! -e '${BUILD_DIR}/bin' && cd '${work}' && ${run} \"$@\"" sh
    ${EMULATOR} ${prefix}/bin/korvane-sim --quiet --seconds 270 --scenario demo.scn --workdir ${work}/run
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "korvane-sim: scenario passed")
  fail("the installed korvane-sim ended with ${rc}:\n${out}")
endif()
foreach(line "korvane-sim: cabinet ${prefix}/share/korvane/cabinet.json\n"
             "korvane-sim: plug-in ${prefix}/lib/libKorvane.so\n")
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    fail("the installed korvane-sim did not say \"${line}\":\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
