# Installation and packaging: the static library (plus a shared one with
# -DBUILD_SHARED_LIBS=ON), the public headers, both programs, the man pages,
# a pkg-config file and a CMake package giving the target varnel::varnel.
# Included from the top-level CMakeLists.txt after the targets are defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnel)
set(varnel_install_targets varnel)

# Installed, the static library is varnel::varnel_static and the shared
# one varnel::varnel_shared (both built in the top-level CMakeLists.txt).
set_target_properties(varnel PROPERTIES EXPORT_NAME varnel_static)
if(TARGET varnel_shared)
  set_target_properties(varnel_shared PROPERTIES EXPORT_NAME varnel_shared)
  list(APPEND varnel_install_targets varnel_shared)
endif()

install(TARGETS ${varnel_install_targets}
  EXPORT varnel-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/varnel/varnel.hpp
  ${PROJECT_SOURCE_DIR}/include/varnel/records.hpp
  ${PROJECT_SOURCE_DIR}/include/varnel/varnel.h
  ${PROJECT_BINARY_DIR}/include/varnel/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/varnel)

foreach(program leafsmith inkpress quire)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/man/leafsmith.1 ${PROJECT_SOURCE_DIR}/man/inkpress.1
  ${PROJECT_SOURCE_DIR}/man/quire.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/varnel.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# CMake package.
install(EXPORT varnel-targets NAMESPACE varnel:: DESTINATION ${VARNEL_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/varnel-config.cmake.in
  ${PROJECT_BINARY_DIR}/varnel-config.cmake
  INSTALL_DESTINATION ${VARNEL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/varnel-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/varnel-config.cmake ${PROJECT_BINARY_DIR}/varnel-config-version.cmake
  DESTINATION ${VARNEL_CMAKE_DIR})

# pkg-config file, relocatable: paths are found from the file's own place
# unless the install directories are absolute.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VARNEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VARNEL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH varnel_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" varnel_pc_up "${varnel_pc_up}")
  set(VARNEL_PC_PREFIX "\${pcfiledir}/${varnel_pc_up}")
  set(VARNEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VARNEL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VARNEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# The library is C++: a link against the archive needs the C++ runtime.
# With only the archive installed, the plain "pkg-config --libs" line must
# link, so Libs carries the runtime; beside a shared library (which brings
# its own) Libs stays minimal and only --static adds it.
if(TARGET varnel_shared)
  set(VARNEL_PC_LIBS "")
  set(VARNEL_PC_PRIVATE_LIBS "-lstdc++ -lm")
else()
  set(VARNEL_PC_LIBS " -lstdc++ -lm")
  set(VARNEL_PC_PRIVATE_LIBS "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnel.pc.in ${PROJECT_BINARY_DIR}/varnel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/varnel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
