# The installed layout and the Debian package (`make package`). Programs go to <prefix>/lib/velmor,
# the package's data to <prefix>/share/velmor; each program finds the other programs beside itself
# and the data at ../../share/velmor from its own place (shared/files/ProgramPlaces.h). Test
# programs, benchmarks and tools have no install rules, so they stay out.

set(velmor_programs Velmor velmor-helper velmor-hook velmor-guard-hook velmor-sweep velmor-embed)
install(TARGETS ${velmor_programs} RUNTIME DESTINATION lib/velmor COMPONENT velmor)
# The `velmor` command: a link to the app, which resolves its own place through the kernel.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../lib/velmor/Velmor ${CMAKE_BINARY_DIR}/packaging/velmor SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/velmor DESTINATION bin COMPONENT velmor)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/runner ${CMAKE_SOURCE_DIR}/resources/engine
                  ${CMAKE_SOURCE_DIR}/resources/sounds ${CMAKE_SOURCE_DIR}/resources/demo
                  ${CMAKE_SOURCE_DIR}/resources/icons ${CMAKE_SOURCE_DIR}/resources/product
        DESTINATION share/velmor USE_SOURCE_PERMISSIONS COMPONENT velmor
        PATTERN "__pycache__" EXCLUDE)
# The application's licence, which the About panel reads from the top of the data folder.
install(FILES ${CMAKE_SOURCE_DIR}/resources/LICENSE-TIRVAK DESTINATION share/velmor COMPONENT velmor)
install(FILES ${CMAKE_SOURCE_DIR}/resources/velmor.desktop DESTINATION share/applications COMPONENT velmor)
install(FILES ${CMAKE_SOURCE_DIR}/resources/velmor.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT velmor)

# The Debian revision of this packaging: the package's version is <project version>-1, its
# changelog changelog.Debian.gz as a non-native package's.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

# /usr/share/doc/velmor: the copyright file and the changelog, compressed as Debian keeps them. The
# changelog's version is the project's, like the About panel's and "Check for updates"'s.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(velmor_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(
    OUTPUT ${velmor_changelog}
    COMMAND gzip -n -9 -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${velmor_changelog}
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the package's changelog")
# The manual page of the velmor command.
set(velmor_manual ${CMAKE_BINARY_DIR}/packaging/velmor.1.gz)
add_custom_command(
    OUTPUT ${velmor_manual}
    COMMAND gzip -n -9 -c ${CMAKE_SOURCE_DIR}/packaging/velmor.1 > ${velmor_manual}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/velmor.1
    COMMENT "Compressing the manual page")
add_custom_target(velmor_changelog ALL DEPENDS ${velmor_changelog} ${velmor_manual})
install(FILES ${velmor_manual} DESTINATION share/man/man1 COMPONENT velmor)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${velmor_changelog} DESTINATION share/doc/velmor
        COMPONENT velmor)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides
        RENAME velmor COMPONENT velmor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmor maintainers <maintainers@velmor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for Claude Code sessions")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmor watches every Claude Code session in your terminals and lets you answer\n"
    "permission requests and questions from a small island panel. Its helper runs a\n"
    "daily AI chat and background work in guarded sessions, and it keeps reminders,\n"
    "scheduled jobs, notes and reports beside them.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the component above: third-party subprojects' own install rules stay out.
set(CPACK_COMPONENTS_ALL velmor)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs Velmor runs (tools/install-deps.sh installs them for a build tree): the runner and
# the engine are Python, the helper sandboxes with bubblewrap, the engine keeps its history with
# git and git-lfs, socat carries the guard's sockets. The shared libraries come from shlibdeps;
# simdjson is named too, since it is built against (libsimdjson-dev) and not in every base system.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, bubblewrap, git, git-lfs, socat, libsimdjson14")
# The keyring keeps API keys; npm installs Claude Code for the runner (Node.js may come from
# elsewhere); the speech model serves voice input.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, npm, pocketsphinx-en-us")
# The control file's Installed-Size as dpkg counts it: CPack's own counts the link's target again.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/VelmorInstalledSize.cmake)
# No maintainer scripts: installing, upgrading and removing touch nothing of the person's.
include(CPack)
