# Build helpers shared by every folder.

function(corvenna_apply_sanitizer)
  if(CORVENNA_SANITIZE STREQUAL "address")
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  elseif(CORVENNA_SANITIZE STREQUAL "thread")
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
  elseif(CORVENNA_SANITIZE STREQUAL "fuzzer")
    # Instrumented for libFuzzer; only the fuzz targets link its driver.
    set(flags -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  elseif(NOT CORVENNA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "CORVENNA_SANITIZE must be empty, address or thread")
  endif()
  if(flags)
    add_compile_options(${flags})
    add_link_options(${flags})
  endif()
  # Programs built outside this tree on an instrumented library need them too.
  set(CORVENNA_SANITIZER_FLAGS ${flags} PARENT_SCOPE)
endfunction()

# corvenna_subsystem(<name> [DEPENDS <targets>...] [SYSTEM_LIBS <libs>...])
# Builds every .cc of the calling folder into the static, position-independent
# library corvenna_<name>, and registers it for the shared library.
function(corvenna_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SYSTEM_LIBS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    return()  # a folder whose first sources have not landed yet
  endif()
  add_library(corvenna_${name} STATIC ${sources})
  # Sources include each other from the tree's root ("fuse/fuse_core.h").
  target_include_directories(corvenna_${name} PUBLIC ${PROJECT_SOURCE_DIR}
                                                     ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(corvenna_${name} PUBLIC ${ARG_DEPENDS} ${ARG_SYSTEM_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVENNA_SUBSYSTEMS corvenna_${name})
endfunction()

function(corvenna_shared_library)
  get_property(subsystems GLOBAL PROPERTY CORVENNA_SUBSYSTEMS)
  target_link_libraries(corvenna_statics PUBLIC ${subsystems})
  if(CORVENNA_SANITIZE STREQUAL "fuzzer")
    return()  # clang does not link its sanitizer runtimes into shared objects
  endif()
  add_library(corvenna SHARED ${PROJECT_SOURCE_DIR}/library/library_entry.cc
                              ${PROJECT_SOURCE_DIR}/library/library_statics.cc)
  # Plain linker flags, not the WHOLE_ARCHIVE feature: a subsystem that DEPENDS
  # on another brings it in again, which the feature refuses; a repeat after
  # --no-whole-archive adds nothing.
  target_link_libraries(corvenna PRIVATE -Wl,--whole-archive ${subsystems} -Wl,--no-whole-archive)
  # An application sees the public header only.
  target_include_directories(corvenna INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(corvenna PROPERTIES
    OUTPUT_NAME corvenna
    VERSION 22
    SOVERSION 22
    PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/corvenna.h
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/libcorvenna.map)
  target_link_options(corvenna PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/libcorvenna.map
    -Wl,--no-undefined -Wl,-z,defs -Wl,-z,relro -Wl,-z,now)
endfunction()

# What `cmake --install` puts in place: the library with its SONAME and
# development links, corvenna.h, corvenna.pc for pkg-config, and a CMake
# package whose imported target is corvenna::corvenna.
function(corvenna_install)
  if(NOT TARGET corvenna)
    return()
  endif()
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/corvenna)
  install(TARGETS corvenna EXPORT corvenna-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT corvenna-targets NAMESPACE corvenna:: DESTINATION ${package_dir})

  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/corvenna-config-version.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/corvenna-config.cmake
                ${PROJECT_BINARY_DIR}/corvenna-config-version.cmake
          DESTINATION ${package_dir})

  # pkg-config's paths follow ${prefix} where they lie under it.
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/corvenna.pc.in ${PROJECT_BINARY_DIR}/corvenna.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/corvenna.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
