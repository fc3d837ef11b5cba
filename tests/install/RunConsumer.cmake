# Script mode: builds the consumer one way (MODE) and walks the typical road
# with it over a pseudo-terminal whose far end echoes.
#   find_package  install into PREFIX, configure the consumer against it (and
#                 check which versions it takes, and that a request for the
#                 minor version before is told what to change), build;
#   pkg-config    install into PREFIX, compile with one compiler line from
#                 `pkg-config --cflags --libs serialscf`;
#   subproject    copy SOURCE_DIR, less its build output, into a project's
#                 third_party/SerialSCF and build the consumer with README's
#                 add_subdirectory lines (README, SNIPPETS: tests/docs).
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

function(install_into prefix)
  file(REMOVE_RECURSE ${prefix})
  if(CONFIG)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})
  else()
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  endif()
endfunction()

function(walk_the_road program)
  run(${PYTHON} ${ECHO_PEER} ${program} {port})
  if(NOT LAST_OUTPUT MATCHES "road: every step passed\n")
    message(FATAL_ERROR "unexpected consumer output: ${LAST_OUTPUT}")
  endif()
endfunction()

function(by_find_package)
  install_into(${PREFIX})
  # While 0.x, a consumer of another minor version must not take this one.
  foreach(wanted_and_found IN ITEMS "${MINOR_BEFORE};FALSE" "${MINOR_AFTER};FALSE" "${PATCH_BEFORE};TRUE")
    list(GET wanted_and_found 0 wanted)
    list(GET wanted_and_found 1 expected)
    file(REMOVE_RECURSE ${CONSUMER_BUILD})
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD}
                            -DCMAKE_PREFIX_PATH=${PREFIX} -DSERIALSCF_WANTED=${wanted}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    # A host of the minor version before is told what to change.
    if(wanted STREQUAL MINOR_BEFORE AND NOT out MATCHES "a host written for ${MINOR_BEFORE} asks for ${MINOR_NOW}")
      message(FATAL_ERROR "find_package(SerialSCF ${wanted}) says nothing of what to change:\n${out}")
    endif()
    if(result EQUAL 0)
      set(found TRUE)
    else()
      set(found FALSE)
    endif()
    if(NOT found STREQUAL expected)
      message(FATAL_ERROR "find_package(SerialSCF ${wanted}) against ${VERSION}: found ${found}, expected ${expected}\n${err}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${CONSUMER_BUILD})
  run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD} -DCMAKE_PREFIX_PATH=${PREFIX})
  run(${CMAKE_COMMAND} --build ${CONSUMER_BUILD})
  walk_the_road(${CONSUMER_BUILD}/consumer)
endfunction()

function(by_pkg_config)
  install_into(${PREFIX})
  file(GLOB_RECURSE pc_files "${PREFIX}/*/serialscf.pc")
  if(NOT pc_files)
    message(FATAL_ERROR "no serialscf.pc installed under ${PREFIX}")
  endif()
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir "${pc_file}" DIRECTORY)
  # Only the scratch prefix's file is seen, not one the system may have.
  set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
  run(${PKG_CONFIG} --cflags --libs serialscf)
  string(STRIP "${LAST_OUTPUT}" flags)
  if(NOT flags MATCHES "-I${PREFIX}/")
    message(FATAL_ERROR "pkg-config's flags do not lead into ${PREFIX}: ${flags}")
  endif()
  run(${PKG_CONFIG} --variable=libdir serialscf)
  string(STRIP "${LAST_OUTPUT}" libdir)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  file(REMOVE_RECURSE ${CONSUMER_BUILD})
  file(MAKE_DIRECTORY ${CONSUMER_BUILD})
  # The scratch prefix is on no loader path, so the program carries it.
  run(${CXX} ${CONSUMER_SOURCE}/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${CONSUMER_BUILD}/consumer)
  walk_the_road(${CONSUMER_BUILD}/consumer)
endfunction()

function(by_subproject)
  # README's lines as a project lays them out: the source in
  # third_party/SerialSCF, the snippet after the host's add_executable.
  set(project ${CONSUMER_BUILD}/project)
  set(copy ${project}/third_party/SerialSCF)
  file(REMOVE_RECURSE ${CONSUMER_BUILD})
  file(MAKE_DIRECTORY ${project})
  # What a checkout holds, without anything a build made in it.
  file(COPY ${SOURCE_DIR}/ DESTINATION ${copy}
       REGEX "^${SOURCE_DIR}/(build|dist|\\.git|compile_commands\\.json)(/|$)" EXCLUDE)
  file(COPY ${SUBPROJECT_SOURCE}/CMakeLists.txt DESTINATION ${project})
  run(${PYTHON} ${SNIPPETS} ${README} subproject)
  file(WRITE ${project}/readme-snippet.cmake "${LAST_OUTPUT}")
  run(${CMAKE_COMMAND} -S ${project} -B ${CONSUMER_BUILD}/build -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_COMPILER=${CXX} -DHOST_SOURCE=${CONSUMER_SOURCE}/main.cpp)
  run(${CMAKE_COMMAND} --build ${CONSUMER_BUILD}/build -j 2)
  walk_the_road(${CONSUMER_BUILD}/build/host)
endfunction()

if(MODE STREQUAL "find_package")
  by_find_package()
elseif(MODE STREQUAL "pkg-config")
  by_pkg_config()
elseif(MODE STREQUAL "subproject")
  by_subproject()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
