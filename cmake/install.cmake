# Installation: the program, the public header, libdrovik (static and shared), a
# pkg-config file and a CMake package. Consumers write find_package(drovik) and link
# drovik::drovik (the shared library) or drovik::drovik_static.
include(CMakePackageConfigHelpers)

set(DROVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/drovik CACHE STRING
  "Where the CMake package files go, relative to the prefix")

set_target_properties(drovik_shared PROPERTIES EXPORT_NAME drovik)
set_target_properties(drovik_static PROPERTIES EXPORT_NAME drovik_static)

# The C++ runtime libdrovik.a needs: what the C++ compiler links beyond what the C compiler
# links anyway (stdc++ and m for GCC). The installed drovik::drovik_static names it, because a
# consumer that enables only C links with the C driver, and CMake's note that the archive is
# C++ (IMPORTED_LINK_INTERFACE_LANGUAGES) brings nothing there; drovik.pc lists it too.
enable_language(C)
set(DROVIK_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
if(CMAKE_C_IMPLICIT_LINK_LIBRARIES)
  list(REMOVE_ITEM DROVIK_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
endif()
list(REMOVE_DUPLICATES DROVIK_CXX_RUNTIME)
foreach(lib ${DROVIK_CXX_RUNTIME})
  target_link_libraries(drovik_static INTERFACE $<INSTALL_INTERFACE:${lib}>)
endforeach()

install(TARGETS drovik dvk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# undvk and dvkcat: dvk called under these names decompresses (dvkcat to standard output).
install(CODE "
  foreach(name undvk dvkcat)
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${name}\")
    message(STATUS \"Installing: \${link} -> dvk\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E create_symlink dvk \"\${link}\")
  endforeach()
")
# Manual pages (undvk.1 and dvkcat.1 are links to dvk.1), and one bash completion file for
# both programs (bash-completion loads a file by the command's name, so dvk, undvk and
# dvkcat are links to it).
install(FILES ${CMAKE_SOURCE_DIR}/man/drovik.1 ${CMAKE_SOURCE_DIR}/man/dvk.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "
  foreach(name undvk dvkcat)
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/\${name}.1\")
    message(STATUS \"Installing: \${link} -> dvk.1\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E create_symlink dvk.1 \"\${link}\")
  endforeach()
")
set(DROVIK_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/completion/drovik DESTINATION ${DROVIK_COMPLETION_DIR})
install(CODE "
  foreach(name dvk undvk dvkcat)
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${DROVIK_COMPLETION_DIR}/\${name}\")
    message(STATUS \"Installing: \${link} -> drovik\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -E create_symlink drovik \"\${link}\")
  endforeach()
")
install(TARGETS drovik_shared drovik_static EXPORT drovikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/drovik.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT drovikTargets NAMESPACE drovik:: DESTINATION ${DROVIK_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/drovikConfig.cmake.in
  ${CMAKE_BINARY_DIR}/drovikConfig.cmake INSTALL_DESTINATION ${DROVIK_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/drovikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/drovikConfig.cmake ${CMAKE_BINARY_DIR}/drovikConfigVersion.cmake
  DESTINATION ${DROVIK_CMAKE_DIR})

# drovik.pc is written when installing, not when configuring, so that it names the
# prefix actually installed into (`cmake --install build --prefix P`). A static link
# needs the threads flags and the C++ runtime (Libs.private, what --static adds).
if(CMAKE_THREAD_LIBS_INIT)
  set(DROVIK_PC_LIBS_PRIVATE "${CMAKE_THREAD_LIBS_INIT}")
else()
  set(DROVIK_PC_LIBS_PRIVATE "-lpthread")
endif()
foreach(lib ${DROVIK_CXX_RUNTIME})
  if(IS_ABSOLUTE "${lib}" OR lib MATCHES "^-")
    string(APPEND DROVIK_PC_LIBS_PRIVATE " ${lib}")
  else()
    string(APPEND DROVIK_PC_LIBS_PRIVATE " -l${lib}")
  endif()
endforeach()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(DROVIK_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    # Escaped twice: once here, once more in the install script below.
    set(DROVIK_PC_${kind} "\\\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
install(CODE "
  set(DROVIK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(DROVIK_PC_LIBDIR \"${DROVIK_PC_LIBDIR}\")
  set(DROVIK_PC_INCLUDEDIR \"${DROVIK_PC_INCLUDEDIR}\")
  set(DROVIK_PC_LIBS_PRIVATE \"${DROVIK_PC_LIBS_PRIVATE}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/drovik.pc.in\" \"${CMAKE_BINARY_DIR}/drovik.pc\" @ONLY)
")
install(FILES ${CMAKE_BINARY_DIR}/drovik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
