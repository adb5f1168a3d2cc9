# The native build: the protocol cores that know no platform (src/cast), and
# their tests, which drive them in a simulated network; the Linux library,
# libkesnet.so, from the DLL's shared sources and the POSIX platform files;
# built for this machine with AddressSanitizer and UndefinedBehaviorSanitizer
# (or, with KESNET_SANITIZE=thread, ThreadSanitizer): any report fails the
# test.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
# The benchmarks build their native programs again without them
# (KESNET_SANITIZE=OFF), so that, for one, the multicast receivers' rebuilds run
# at the speed a classroom's machines see.
# KESNET_SANITIZE=thread builds with ThreadSanitizer instead (a build folder
# of its own, such as build/native-tsan).
option(KESNET_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer (or 'thread': ThreadSanitizer)" ON)
add_compile_options(-Wall -Wextra -Werror)
# Everything may end up in the shared library, and the library exports only
# what kesnet.h marks.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(KESNET_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1")
if(KESNET_SANITIZE STREQUAL "thread")
    set(KESNET_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
    add_compile_options(${KESNET_SANITIZE_FLAGS})
    add_link_options(${KESNET_SANITIZE_FLAGS})
    set(KESNET_TEST_ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
elseif(KESNET_SANITIZE)
    set(KESNET_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_options(${KESNET_SANITIZE_FLAGS})
    add_link_options(${KESNET_SANITIZE_FLAGS})
endif()

file(GLOB KESNET_CAST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/cast/*.cpp)
add_library(kesnet_cast_core STATIC ${KESNET_CAST_SOURCES})
target_include_directories(kesnet_cast_core PUBLIC ${CMAKE_SOURCE_DIR}/src)

# Authentication's core, on OpenSSL's libcrypto.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
file(GLOB KESNET_AUTH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/auth/*.cpp)
add_library(kesnet_auth_core STATIC ${KESNET_AUTH_SOURCES} ${CMAKE_SOURCE_DIR}/src/posix/crypto_openssl.cpp)
target_include_directories(kesnet_auth_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kesnet_auth_core PUBLIC OpenSSL::Crypto)

# The receive benchmark's datagrams, sealed with a class key by the core
# itself (bench/native/seal.cpp).
add_executable(bench_seal ${CMAKE_SOURCE_DIR}/bench/native/seal.cpp)
target_link_libraries(bench_seal PRIVATE kesnet_auth_core)

set(KESNET_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KESNET_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

enable_testing()
foreach(name erasure_code_test cast_wire_test cast_transfer_test cast_stream_test)
    add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/cast/${name}.cpp ${CMAKE_SOURCE_DIR}/tests/cast/sim_network.cpp)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/cast)
    target_link_libraries(${name} PRIVATE kesnet_cast_core GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS native
        ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")
endforeach()

# The teacher's signature on an object cast: the cast core with the
# authentication core's attestor.
add_executable(cast_attest_test ${CMAKE_SOURCE_DIR}/tests/cast/cast_attest_test.cpp)
target_link_libraries(cast_attest_test PRIVATE kesnet_cast_core kesnet_auth_core GTest::gtest_main)
add_test(NAME cast_attest_test COMMAND cast_attest_test)
set_tests_properties(cast_attest_test PROPERTIES TIMEOUT 300 LABELS native
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

add_executable(auth_test ${CMAKE_SOURCE_DIR}/tests/auth/auth_test.cpp)
target_link_libraries(auth_test PRIVATE kesnet_auth_core GTest::gtest_main)
add_test(NAME auth_test COMMAND auth_test)
set_tests_properties(auth_test PROPERTIES TIMEOUT 300 LABELS native
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The transfer on Linux: the POSIX driver and the kesnet-cast program, used by
# the network test as sender and receivers.
add_library(kesnet_posix_cast STATIC ${CMAKE_SOURCE_DIR}/src/posix/cast_driver.cpp)
target_link_libraries(kesnet_posix_cast PUBLIC kesnet_cast_core kesnet_auth_core)
add_executable(kesnet-cast ${CMAKE_SOURCE_DIR}/tools/kesnet-cast/main.cpp)
target_link_libraries(kesnet-cast PRIVATE kesnet_posix_cast)
add_test(NAME cast_network_test COMMAND bash ${CMAKE_SOURCE_DIR}/tests/net/cast_network_test.sh $<TARGET_FILE:kesnet-cast>)
set_tests_properties(cast_network_test PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS "native;net")

# The driver's packets under the class key, sealed and opened without a network.
add_executable(packet_seal_test ${CMAKE_SOURCE_DIR}/tests/posix/packet_seal_test.cpp)
target_link_libraries(packet_seal_test PRIVATE kesnet_posix_cast GTest::gtest_main)
add_test(NAME packet_seal_test COMMAND packet_seal_test)
set_tests_properties(packet_seal_test PROPERTIES TIMEOUT 300 LABELS native
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The auto-reset event of the POSIX files, alone.
add_executable(auto_event_test ${CMAKE_SOURCE_DIR}/tests/posix/auto_event_test.cpp
    ${CMAKE_SOURCE_DIR}/src/posix/sync.cpp)
target_include_directories(auto_event_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(auto_event_test PRIVATE GTest::gtest_main Threads::Threads)
add_test(NAME auto_event_test COMMAND auto_event_test)
set_tests_properties(auto_event_test PROPERTIES TIMEOUT 300 LABELS "native;tsan"
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The Linux library: the DLL's shared datagram sources (src/common, src/datagram)
# on the POSIX platform files (src/posix, first on the include path for the
# platform headers), with the authentication core's echo answers.
find_package(Threads REQUIRED)
set(KESNET_SHARED_SOURCES
    datagram/kes_listen.cpp datagram/kes_listen3.cpp datagram/kes_send.cpp datagram/kes_send2.cpp
    datagram/kes_send3.cpp datagram/library.cpp
    datagram/open_socket.cpp datagram/param_records.cpp datagram/receive_loop.cpp datagram/udp_socket_auth.cpp
    datagram/udp_socket_options.cpp
    common/auth_api.cpp common/auth_process.cpp)
set(KESNET_POSIX_SOURCES
    posix/auth_process.cpp posix/host_pointers.cpp posix/library_start.cpp posix/object_heap.cpp
    posix/receive_thread.cpp posix/receive_wait.cpp posix/sync.cpp posix/udp_socket.cpp)
# The stream objects: the shared serving loop, objects and factory, on a poll
# over the listening socket, the clients and the thread's stop signal.
list(APPEND KESNET_SHARED_SOURCES
    stream/kes_create_object.cpp stream/tcp_client_table.cpp stream/tcp_listen.cpp stream/tcp_listen3.cpp
    stream/tcp_send.cpp stream/tcp_server.cpp)
list(APPEND KESNET_POSIX_SOURCES posix/stream_socket.cpp posix/tcp_server.cpp)
list(TRANSFORM KESNET_SHARED_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
list(TRANSFORM KESNET_POSIX_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
add_library(kesnet SHARED ${KESNET_SHARED_SOURCES} ${KESNET_POSIX_SOURCES})
add_library(kesnet::kesnet ALIAS kesnet)
target_include_directories(kesnet
    PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/posix)
target_compile_definitions(kesnet PRIVATE KESNET_BUILD)
# nodelete: a receive thread given up on by Release may still be returning
# from a host's callback when the host unloads the library; the library's code
# stays mapped for it (the DLL holds a reference to its module instead).
target_link_options(kesnet PRIVATE -Wl,--no-undefined -Wl,-z,nodelete)
target_link_libraries(kesnet PRIVATE kesnet_auth_core Threads::Threads)
set_target_properties(kesnet PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# Host names and addresses, hardware addresses, Wake-on-LAN and the file
# helpers: the shared sources of src/host and src/util on their POSIX platform
# files (getifaddrs, the configuration file for "HostIP", stat and opendir).
set(KESNET_HOST_SOURCES
    host/host_addresses.cpp host/host_name.cpp host/lan_wake_up.cpp host/magic_packet.cpp
    host/preferred_address.cpp host/wake_up.cpp util/catalog_size.cpp util/file_type.cpp
    posix/file_platform.cpp posix/host_platform.cpp posix/ip_interfaces.cpp posix/net_card.cpp
    posix/preferred_address_text.cpp)
list(TRANSFORM KESNET_HOST_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
target_sources(kesnet PRIVATE ${KESNET_HOST_SOURCES})

# The multicast transfers' calls (KesCast...): the shared handles and roles
# (src/cast_api) on the POSIX platform file, over the transfer's core and its
# POSIX driver (the clock, the files), which kesnet-cast runs too.
set(KESNET_CAST_API_SOURCES
    cast_api/cast_api.cpp cast_api/cast_memory.cpp cast_api/cast_roles.cpp posix/cast_platform.cpp)
list(TRANSFORM KESNET_CAST_API_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/)
target_sources(kesnet PRIVATE ${KESNET_CAST_API_SOURCES})
target_link_libraries(kesnet PRIVATE kesnet_posix_cast)

# The library as a host sees it: linked with libkesnet.so, kesnet.h alone.
add_executable(datagram_native_test ${CMAKE_SOURCE_DIR}/tests/posix/datagram_native_test.cpp)
target_link_libraries(datagram_native_test PRIVATE kesnet GTest::gtest_main Threads::Threads)
add_test(NAME datagram_native_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/posix/private_loopback.sh $<TARGET_FILE:datagram_native_test>)
# Labelled tsan too: scripts/test.sh runs it again in a ThreadSanitizer build.
set_tests_properties(datagram_native_test PROPERTIES TIMEOUT 300 LABELS "native;tsan" RESOURCE_LOCK echo_port
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# Authentication through the exported calls; the peers outside the library
# seal with the authentication core.
add_executable(auth_native_test ${CMAKE_SOURCE_DIR}/tests/posix/auth_native_test.cpp)
target_link_libraries(auth_native_test PRIVATE kesnet kesnet_auth_core GTest::gtest_main Threads::Threads)
add_test(NAME auth_native_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/posix/private_loopback.sh $<TARGET_FILE:auth_native_test>)
set_tests_properties(auth_native_test PROPERTIES TIMEOUT 300 LABELS "native;tsan" RESOURCE_LOCK echo_port
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The stream objects as a host sees them, in a network namespace of their own
# when run as root; threaded, so labelled tsan too. Under the class key, a
# foreign machine of the class proves itself with the authentication core.
add_executable(stream_native_test ${CMAKE_SOURCE_DIR}/tests/posix/stream_native_test.cpp)
target_link_libraries(stream_native_test PRIVATE kesnet kesnet_auth_core GTest::gtest_main Threads::Threads)
add_test(NAME stream_native_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/posix/private_loopback.sh $<TARGET_FILE:stream_native_test>)
set_tests_properties(stream_native_test PROPERTIES TIMEOUT 300 LABELS "native;tsan"
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The header as a host written in old C sees it on Linux (ISO C90, pedantic):
# the DLL build's check, compiled here too.
add_library(c90_header_check OBJECT ${CMAKE_SOURCE_DIR}/tests/dll/c90_header.c)
set_target_properties(c90_header_check PROPERTIES C_STANDARD 90 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(c90_header_check PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(c90_header_check PRIVATE -Wpedantic)

# Host facts, Wake-on-LAN and the file helpers as a host sees them: linked with
# libkesnet.so, kesnet.h alone; run in network namespaces of the script's own
# (as root), where it knows the addresses and may broadcast.
add_executable(host_native_test ${CMAKE_SOURCE_DIR}/tests/posix/host_native_test.cpp)
target_link_libraries(host_native_test PRIVATE kesnet GTest::gtest_main)
add_test(NAME host_native_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/posix/host_native_test.sh $<TARGET_FILE:host_native_test>)
set_tests_properties(host_native_test PROPERTIES TIMEOUT 300 LABELS native
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The Linux library installed and packaged (cmake --install, cpack): the
# package files, kesnet.pc and the .deb; and the test that builds hosts against
# an installed tree and against the .deb's contents.
include(${CMAKE_SOURCE_DIR}/cmake/native_install.cmake)
add_test(NAME native_package_test
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/posix/package_test.py ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
            ${PROJECT_VERSION} ${CMAKE_BINARY_DIR} "${KESNET_SANITIZE}")
set_tests_properties(native_package_test PROPERTIES TIMEOUT 900 LABELS native)

# The Linux library's benchmark programs (bench/posix, run by
# bench/run_native.py through scripts/bench.sh --only native): hosts of
# libkesnet.so beside the same jobs on raw POSIX sockets. The listen agent is
# the Wine agent's (bench/agent), with the raw baselines of bench/posix;
# bench/posix comes first on the include path, so that the agent's sources find
# its support/bench.h. Built only when asked for (target bench_posix): the test
# builds with the sanitizers need none of them.
add_library(kesnet_posix_bench_support STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/posix/support/bench.cpp)
target_include_directories(kesnet_posix_bench_support PUBLIC ${CMAKE_SOURCE_DIR}/bench/posix ${CMAKE_SOURCE_DIR}/bench)
target_link_libraries(kesnet_posix_bench_support PUBLIC kesnet Threads::Threads)
add_executable(bench_posix_send_rate EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/posix/send_rate.cpp)
add_executable(bench_posix_round_trip EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/posix/round_trip.cpp)
add_executable(bench_posix_agent EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/agent/listen_agent.cpp
    ${CMAKE_SOURCE_DIR}/bench/posix/raw_receivers.cpp ${CMAKE_SOURCE_DIR}/bench/agent/receiver.cpp
    ${CMAKE_SOURCE_DIR}/bench/agent/datagram_listeners.cpp ${CMAKE_SOURCE_DIR}/bench/agent/multi_listeners.cpp
    ${CMAKE_SOURCE_DIR}/bench/agent/tcp_listeners.cpp)
foreach(program bench_posix_send_rate bench_posix_round_trip bench_posix_agent)
    target_link_libraries(${program} PRIVATE kesnet_posix_bench_support)
endforeach()
add_custom_target(bench_posix DEPENDS bench_posix_send_rate bench_posix_round_trip bench_posix_agent)

# The multicast transfers through the exported calls; the class's other
# machines outside the library seal and open with the authentication core.
add_executable(cast_native_test ${CMAKE_SOURCE_DIR}/tests/posix/cast_native_test.cpp)
target_link_libraries(cast_native_test PRIVATE kesnet kesnet_auth_core GTest::gtest_main Threads::Threads)
add_test(NAME cast_native_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/posix/private_loopback.sh $<TARGET_FILE:cast_native_test>)
set_tests_properties(cast_native_test PROPERTIES TIMEOUT 600 LABELS "native;tsan"
    ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")

# The kesnet tool on Linux: the Windows tool's sources on the tool's POSIX
# platform files, linked with libkesnet.so like any host. A group of commands
# comes in when the library has what it needs: add it to
# KESNET_NATIVE_TOOL_GROUPS (the groups are in tools/kesnet/sources.cmake);
# until then its commands say that they are not in this build.
include(${CMAKE_SOURCE_DIR}/tools/kesnet/sources.cmake)
set(KESNET_NATIVE_TOOL_GROUPS stream host cast)
kesnet_tool_sources(KESNET_NATIVE_TOOL_SOURCES KESNET_NATIVE_TOOL_ABSENT posix ${KESNET_NATIVE_TOOL_GROUPS})
configure_file(${CMAKE_SOURCE_DIR}/src/version.h.in ${CMAKE_BINARY_DIR}/generated/kesnet_version.h @ONLY)
add_executable(kesnet_tool ${KESNET_NATIVE_TOOL_SOURCES})
set_target_properties(kesnet_tool PROPERTIES OUTPUT_NAME kesnet)
target_include_directories(kesnet_tool PRIVATE ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR}/src
                                               ${CMAKE_SOURCE_DIR}/tools/kesnet ${KESNET_NATIVE_TOOL_ABSENT})
# The key files are made and read with the authentication core, as in the
# DLL's tool; CLI11 comes from the system's headers.
target_link_libraries(kesnet_tool PRIVATE kesnet kesnet_auth_core Threads::Threads ${CMAKE_DL_LIBS})
# The groups still to come are compiled here all the same (not linked), so
# that they stay ready for Linux and adding one is the list change above.
set(KESNET_NATIVE_TOOL_PENDING)
foreach(group ${KESNET_TOOL_GROUPS})
    if(NOT group STREQUAL "windows" AND NOT group IN_LIST KESNET_NATIVE_TOOL_GROUPS)
        list(APPEND KESNET_NATIVE_TOOL_PENDING ${KESNET_TOOL_${group}_SOURCES})
    endif()
endforeach()
if(KESNET_NATIVE_TOOL_PENDING)
    list(TRANSFORM KESNET_NATIVE_TOOL_PENDING PREPEND ${CMAKE_SOURCE_DIR}/tools/kesnet/)
    add_library(kesnet_tool_pending_check OBJECT ${KESNET_NATIVE_TOOL_PENDING})
    target_include_directories(kesnet_tool_pending_check PRIVATE ${CMAKE_BINARY_DIR}/generated ${CMAKE_SOURCE_DIR}/src
                                                                 ${CMAKE_SOURCE_DIR}/tools/kesnet ${CMAKE_SOURCE_DIR}/include)
endif()
# The Windows tool's tests, run on the Linux tool ("env" runs it where Wine
# runs kesnet.exe); the cases of the commands it leaves out say so. Any
# sanitizer report fails them; labelled tsan, they run again under
# ThreadSanitizer (its listeners' callbacks run on the receive threads).
add_test(NAME tool_native_test
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/tool/tool_test.py env $<TARGET_FILE:kesnet_tool>)
add_test(NAME kesnet_tool_native_test
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tool/kesnet_tool_test.sh $<TARGET_FILE:kesnet_tool>)
add_test(NAME tool_demo_native_test
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/tool/demo_test.py env $<TARGET_FILE:kesnet_tool>)
set_tests_properties(tool_native_test kesnet_tool_native_test tool_demo_native_test PROPERTIES
    TIMEOUT 300 LABELS "native;tsan" RESOURCE_LOCK echo_port ENVIRONMENT "${KESNET_TEST_ENVIRONMENT}")
