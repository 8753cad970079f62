# Installs the build in BUILD_DIR into WORK_DIR/prefix, then builds the consumer in CONSUMER_DIR
# against it twice, with find_package(launcher) and with pkg-config, and runs each build.
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DCXX=... -DGENERATOR=... -P check_install.cmake
foreach(v BUILD_DIR CONSUMER_DIR WORK_DIR CXX GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "check_install: pass -D${v}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_install: ${what} failed (${rc}):\n${ARGN}\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("installing the build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package: the package's include folder, link line and C++ level reach the consumer.
run("configuring the consumer with find_package(launcher)" ${CMAKE_COMMAND} -S ${CONSUMER_DIR}
  -B ${WORK_DIR}/cmake -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON)
run("building the consumer with find_package(launcher)" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("running the find_package consumer" ${WORK_DIR}/cmake/consumer_main
  ${WORK_DIR}/cmake/libconsumer_code.so)

# pkg-config: the .pc file alone gives the compile and link flags.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB_RECURSE pc_files ${prefix}/*/launcher.pc)
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "check_install: expected one launcher.pc under ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config --cflags --libs launcher" ${PKG_CONFIG} --cflags --libs launcher)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config --variable=libdir launcher" ${PKG_CONFIG} --variable=libdir launcher)
string(STRIP "${run_output}" libdir)
set(out ${WORK_DIR}/pc)
file(MAKE_DIRECTORY ${out})
run("compiling the code image with pkg-config flags" ${CXX} -std=c++20 -fPIC -shared
  ${CONSUMER_DIR}/Code.cpp -o ${out}/libconsumer_code.so ${flags} -Wl,--no-undefined)
run("compiling the program with pkg-config flags" ${CXX} -std=c++20 ${CONSUMER_DIR}/main.cpp
  -o ${out}/consumer_main ${flags} -Wl,-rpath,${libdir})
run("running the pkg-config consumer" ${out}/consumer_main ${out}/libconsumer_code.so)
