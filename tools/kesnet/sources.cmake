# The kesnet tool's sources, by what of the library they need. The Windows
# tool has every group; the native tool (cmake/native.cmake) the groups whose
# calls libkesnet.so has, and for the commands of the others a short note
# that they are not in this build (absent_commands.cpp).
#
# kesnet_tool_sources(OUT_SOURCES OUT_ABSENT_HEADER PLATFORM GROUP...) sets
# OUT_SOURCES to the common sources, those of each GROUP and those of the
# platform folder (win or posix), and writes a header that lists the commands
# of the groups not given, for absent_commands.cpp.
set(KESNET_TOOL_DIR ${CMAKE_CURRENT_LIST_DIR})

set(KESNET_TOOL_COMMON_SOURCES
    main.cpp args.cpp absent_commands.cpp host_ip_setting.cpp
    cmd_send.cpp cmd_ping.cpp cmd_listen.cpp cmd_key.cpp cmd_config.cpp
    cmd_demo.cpp demo_datagram.cpp demo_acknowledged.cpp)
set(KESNET_TOOL_PLATFORM_SOURCES system.cpp files.cpp host_ip_store.cpp)

# Each group: its sources, its commands, and what the library must have for
# them (said by the native tool while the group is left out).
set(KESNET_TOOL_GROUPS stream host cast windows)
set(KESNET_TOOL_stream_SOURCES cmd_tcp_send.cpp cmd_tcp_listen.cpp demo_stream.cpp)
set(KESNET_TOOL_stream_COMMANDS tcp-send tcp-listen)
set(KESNET_TOOL_stream_NEEDS "the stream objects (KesCreateObject), which this build of the library does not have yet")
set(KESNET_TOOL_host_SOURCES
    cmd_host.cpp cmd_adapters.cpp cmd_wake.cpp cmd_dirsize.cpp cmd_isbmp.cpp cmd_rollcall.cpp
    rollcall.cpp hardware_address.cpp preferred_address_text.cpp
    demo_host.cpp demo_rollcall.cpp demo_wake.cpp)
set(KESNET_TOOL_host_COMMANDS host adapters wake dirsize isbmp rollcall)
set(KESNET_TOOL_host_NEEDS "the host's names and addresses, hardware addresses, Wake-on-LAN, folder size and the bitmap test, which this build of the library does not have yet")
set(KESNET_TOOL_cast_SOURCES cmd_cast.cpp demo_cast.cpp)
set(KESNET_TOOL_cast_COMMANDS cast catch cast-stream catch-stream)
set(KESNET_TOOL_cast_NEEDS "the multicast transfers (KesCast...), which this build of the library does not have yet")
# The registry and the product version mean nothing on Linux. (The demo step
# of demo_files.cpp shows folder sizes and the bitmap test with them.)
set(KESNET_TOOL_windows_SOURCES cmd_version.cpp demo_registry.cpp demo_files.cpp)
set(KESNET_TOOL_windows_COMMANDS version)
set(KESNET_TOOL_windows_NEEDS "a module's product version (KesGetDllVersion), which only Windows has")

function(kesnet_tool_sources out_sources out_header platform)
    set(sources ${KESNET_TOOL_COMMON_SOURCES})
    foreach(file ${KESNET_TOOL_PLATFORM_SOURCES})
        list(APPEND sources ${platform}/${file})
    endforeach()
    set(absent "")
    foreach(group ${KESNET_TOOL_GROUPS})
        if(group IN_LIST ARGN)
            list(APPEND sources ${KESNET_TOOL_${group}_SOURCES})
        else()
            foreach(command ${KESNET_TOOL_${group}_COMMANDS})
                string(APPEND absent "    {\"${command}\", \"${KESNET_TOOL_${group}_NEEDS}\"},\n")
            endforeach()
        endif()
    endforeach()
    list(TRANSFORM sources PREPEND ${KESNET_TOOL_DIR}/)
    set(header ${CMAKE_CURRENT_BINARY_DIR}/kesnet_tool_absent/absent_commands.inc)
    file(CONFIGURE OUTPUT ${header} CONTENT "// Made by tools/kesnet/sources.cmake: the commands left out of this build.\n${absent}")
    set(${out_sources} ${sources} PARENT_SCOPE)
    set(${out_header} ${CMAKE_CURRENT_BINARY_DIR}/kesnet_tool_absent PARENT_SCOPE)
endfunction()
