# zarvo_library(NAME SOURCES ... DEPS ...): a static library whose headers are
# included by their path below src/ (for example "pkg/path/localpath/localpath.h").
function(zarvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# zarvo_startup_module(NAME SOURCES ... DEPS ...): a module of the desktop
# client whose only work in our programs is its start-up initialisation
# (module values set before main runs), so that no code of a program refers to
# it. An object library: the programs that link it (zarvo_link_whole) get all
# its objects. Every start-up module is listed in ZARVO_STARTUP_MODULES.
function(zarvo_startup_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Every start-up module, as zarvo_link_whole links them, in the order they
# start: zarvo_zftp after zarvo_photoscache, whose error value it takes.
set(ZARVO_STARTUP_MODULES
  zarvo_randomstring zarvo_zgrpcweb zarvo_aborterror zarvo_photoscache zarvo_zftp zarvo_reqrespcache zarvo_dlog
  zarvo_openid zarvo_store zarvo_config zarvo_assets zarvo_iostats zarvo_vssclient)

# zarvo_link_whole(TARGET [SCHEMAS] [STARTUP]): links every object file of the
# schemas (each registers with the protobuf run time at start-up) and, with
# STARTUP, of the start-up modules into the program TARGET, although no code
# of it names them. The only place they are linked whole: libraries depend on
# the schemas' static library zarvo_proto, which is built from the same
# objects (zarvo_proto_objects), so a program never gets an object twice.
function(zarvo_link_whole target)
  cmake_parse_arguments(ARG "SCHEMAS;STARTUP" "" "" ${ARGN})
  if(ARG_SCHEMAS)
    target_link_libraries(${target} PRIVATE zarvo_proto_objects)
  endif()
  if(ARG_STARTUP)
    target_link_libraries(${target} PRIVATE ${ZARVO_STARTUP_MODULES})
  endif()
endfunction()

# zarvo_program(NAME SOURCES ... DEPS ... [STARTUP]): a program of the system,
# with every schema linked whole and, with STARTUP, every start-up module.
function(zarvo_program name)
  cmake_parse_arguments(ARG "STARTUP" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(startup "")
  if(ARG_STARTUP)
    set(startup STARTUP)
  endif()
  zarvo_link_whole(${name} SCHEMAS ${startup})
endfunction()

# zarvo_test(NAME SOURCES ... DEPS ... [SCHEMAS] [STARTUP] [BUILTIN_PORTS]): a
# GoogleTest program registered with CTest; SCHEMAS and STARTUP link the
# schemas and the start-up modules whole (zarvo_link_whole). BUILTIN_PORTS
# marks a program whose tests start stand-in servers on the programs' built-in
# loopback ports (tests/fakes/builtin_ports.h): its tests take the ctest
# resource lock "builtin_server_ports", so no two such tests run at once.
function(zarvo_test name)
  cmake_parse_arguments(ARG "SCHEMAS;STARTUP;BUILTIN_PORTS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set(whole "")
  if(ARG_SCHEMAS)
    list(APPEND whole SCHEMAS)
  endif()
  if(ARG_STARTUP)
    list(APPEND whole STARTUP)
  endif()
  zarvo_link_whole(${name} ${whole})
  set(lock "")
  if(ARG_BUILTIN_PORTS)
    set(lock RESOURCE_LOCK builtin_server_ports)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "ZARVO_BUILD_DIR=${PROJECT_BINARY_DIR}" ${lock})
endfunction()
