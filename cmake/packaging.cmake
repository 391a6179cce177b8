# Installation and the Debian packages (`make package`, CPack's DEB generator).
#   deskrelay          /usr/bin/deskrelay, its manual, docs, the systemd unit
#   deskrelay-sim      /usr/bin/helpdesk-sim: for trying and testing, not for
#                      production hosts, so it comes apart
#   deskrelay-dbgsym   the debug information split off the deskrelay binary
# The version is the project's own (project(... VERSION)); nothing else names it.

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_doc share/doc)

install(TARGETS deskrelay RUNTIME DESTINATION bin COMPONENT deskrelay)
# The HTTP mode's module, which `deskrelay --http` looks for in
# ../lib/deskrelay/ from the binary.
if(TARGET deskrelay-http)
  install(TARGETS deskrelay-http LIBRARY DESTINATION lib/deskrelay COMPONENT deskrelay)
endif()
install(TARGETS helpdesk-sim RUNTIME DESTINATION bin COMPONENT sim)

# Manuals and changelogs are gzipped without a time stamp (reproducible
# packages); the README is larger than the 4 kB past which Debian compresses.
set(_gz_dir ${PROJECT_BINARY_DIR}/packaging)
set(_gz_files)
function(deskrelay_gzip src out)
  add_custom_command(OUTPUT ${_gz_dir}/${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gz_dir}
    COMMAND gzip -9nc ${src} > ${_gz_dir}/${out}
    DEPENDS ${src} VERBATIM)
  set(_gz_files ${_gz_files} ${_gz_dir}/${out} PARENT_SCOPE)
endfunction()
# The manuals and the changelog carry the project's version.
foreach(_in deploy/man/deskrelay.1 deploy/man/helpdesk-sim.1 packaging/changelog)
  get_filename_component(_name ${_in} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${_in}.in ${_gz_dir}/${_name} @ONLY)
  deskrelay_gzip(${_gz_dir}/${_name} ${_name}.gz)
endforeach()
deskrelay_gzip(${PROJECT_SOURCE_DIR}/README.md README.md.gz)
add_custom_target(deskrelay_docs ALL DEPENDS ${_gz_files})

install(FILES ${_gz_dir}/deskrelay.1.gz DESTINATION share/man/man1 COMPONENT deskrelay)
install(FILES ${_gz_dir}/README.md.gz ${_gz_dir}/changelog.gz ${_pkg}/copyright
  DESTINATION ${_doc}/deskrelay COMPONENT deskrelay)
install(FILES ${_gz_dir}/helpdesk-sim.1.gz DESTINATION share/man/man1 COMPONENT sim)
install(FILES ${_gz_dir}/changelog.gz ${_pkg}/copyright
  DESTINATION ${_doc}/deskrelay-sim COMPONENT sim)

# The HTTP mode's unit, shipped disabled: no maintainer script enables or
# starts it. Its settings file goes with the examples.
if(EXISTS ${PROJECT_SOURCE_DIR}/deploy/systemd/deskrelay.service)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/deskrelay.service
    DESTINATION lib/systemd/system COMPONENT deskrelay)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/deploy/systemd/deskrelay.env)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/systemd/deskrelay.env
    DESTINATION ${_doc}/deskrelay/examples COMPONENT deskrelay)
endif()

# `make package` builds only what the packages hold; without this, CPack would
# first build every target, the tests included, one job at a time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME deskrelay)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/debs)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deskrelay sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "deskrelay maintainers <maintainers@users.noreply.c-seed-d8405f5d.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_DESKRELAY_PACKAGE_NAME deskrelay)
set(CPACK_DEBIAN_DESKRELAY_PACKAGE_SECTION net)
# libcurl is opened with dlopen on the first tool call, so dpkg-shlibdeps
# cannot see it: the URL API's error strings need 7.80. The certificates are
# what TLS is verified against.
set(CPACK_DEBIAN_DESKRELAY_PACKAGE_DEPENDS "libcurl4 (>= 7.80.0), ca-certificates")
# Minimal systems and container images have no `man`; the manual needs it.
set(CPACK_DEBIAN_DESKRELAY_PACKAGE_RECOMMENDS "man-db")
set(CPACK_DEBIAN_DESKRELAY_PACKAGE_SUGGESTS "deskrelay-sim")
set(CPACK_DEBIAN_DESKRELAY_DEBUGINFO_PACKAGE ON)
set(CPACK_COMPONENT_DESKRELAY_DESCRIPTION
"MCP tool server over a Qualitor help desk
deskrelay gives an AI assistant three read-only tools over a Qualitor help
desk that is reachable through its SOAP web service: one ticket with its
activities, a search over recent tickets, and a chargeability report of the
hours logged per professional. An MCP host starts it and speaks JSON-RPC
with it over standard input and output (MCP protocol version 2024-11-05).
Answers are Markdown in Brazilian Portuguese.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME deskrelay-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS "man-db")
set(CPACK_DEBIAN_SIM_DEBUGINFO_PACKAGE ON)
set(CPACK_COMPONENT_SIM_DESCRIPTION
"simulated Qualitor help desk for trying deskrelay
helpdesk-sim serves the help desk's SOAP web service on a loopback port over
an SQLite database of generated tickets, with fault modes for testing. It
is for trying and testing deskrelay, not for production hosts.")

# The debug information goes into NAME-dbgsym packages, which `make package`
# then finishes (packaging/finish-debs).
include(CPack)
