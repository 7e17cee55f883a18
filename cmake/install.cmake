# What `cmake --install` puts where, and the Debian package that `cpack -G DEB` (or
# scripts/package.sh) makes of it:
#   bin/                       veldra, kavsim
#   share/man/man1/            veldra.1.gz, kavsim.1.gz (from docs/man/*.scd, by scdoc)
#   share/doc/veldra/          README.md (packaging/README.installed.md), kavsim.md, dosbox.md,
#                              copyright (the licence)
#   share/doc/veldra/dospeer/  DOSPEER.COM and CHECK.TXT, when bcc built DOSPEER.COM
#   lib/systemd/system/        veldra@.service, one dealer per work directory, and
#                              kavsim-serve@.service, a telnet front (kavsim serve) for one
#   etc/veldra/                veldra.toml, the settings file with every key at its default (in
#                              the system's /etc/veldra for the prefix /usr; a conffile of the
#                              package)
# With VELDRA_DEBIAN_PACKAGE the unit goes to /lib/systemd/system, share/doc/veldra/ also gets
# the package's changelog.gz, and the package's maintainer scripts create the user kav.
include(GNUInstallDirs)

option(VELDRA_DEBIAN_PACKAGE "Install the files a Debian package adds (changelog.gz)" OFF)

install(TARGETS veldra kavsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages: written in scdoc's plain markup, turned into roff and compressed at build time.
find_program(VELDRA_SCDOC scdoc)
if(VELDRA_SCDOC)
  set(man_pages)
  foreach(page veldra kavsim)
    set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.scd)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND sh -c "\"$1\" < \"$2\" | gzip -9n > \"$3\"" sh ${VELDRA_SCDOC} ${source} ${output}
      DEPENDS ${source}
      COMMENT "Man page ${page}(1)"
      VERBATIM)
    list(APPEND man_pages ${output})
  endforeach()
  add_custom_target(veldra_man ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc was not found: the man pages are neither built nor installed "
                  "(Debian: apt-get install scdoc)")
endif()

# The settings file, in the system configuration folder of the prefix configured (/etc for the
# prefix /usr), which the unit names. packaging/veldra.toml is what `veldra --print-config`
# writes; a test keeps it so.
set(VELDRA_SETTINGS_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/veldra)
set(VELDRA_SETTINGS_FILE ${VELDRA_SETTINGS_DIR}/veldra.toml)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/veldra.toml DESTINATION ${VELDRA_SETTINGS_DIR})

# The unit starts veldra in the prefix configured (CMAKE_INSTALL_PREFIX), which is where a package
# puts it; a prefix given to `cmake --install --prefix` later does not change it. It goes where
# systemd looks: lib/systemd/system under the prefix (systemd reads /usr/local/lib/systemd/system
# too), /lib/systemd/system in the Debian package.
configure_file(${CMAKE_SOURCE_DIR}/packaging/veldra@.service.in
               ${CMAKE_BINARY_DIR}/packaging/veldra@.service @ONLY)
if(VELDRA_DEBIAN_PACKAGE)
  set(VELDRA_UNIT_DIR /lib/systemd/system)
else()
  set(VELDRA_UNIT_DIR lib/systemd/system)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/kavsim-serve@.service.in
               ${CMAKE_BINARY_DIR}/packaging/kavsim-serve@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/veldra@.service
              ${CMAKE_BINARY_DIR}/packaging/kavsim-serve@.service
        DESTINATION ${VELDRA_UNIT_DIR})

# The documentation names only what is installed beside it.
if(IS_ABSOLUTE ${VELDRA_UNIT_DIR})
  set(VELDRA_UNIT_PATH ${VELDRA_UNIT_DIR}/veldra@.service)
else()
  set(VELDRA_UNIT_PATH ${CMAKE_INSTALL_PREFIX}/${VELDRA_UNIT_DIR}/veldra@.service)
endif()
set(VELDRA_DOSPEER_NOTE "")
if(TARGET dospeer)
  set(VELDRA_DOSPEER_NOTE
      "`dospeer/DOSPEER.COM` is the small DOS program that checks from the DOS side that the dealer\n"
      "answers a DOS user, with its script `dospeer/CHECK.TXT` (`DOSPEER CHECK.TXT C:\\WORK\\`).")
  string(JOIN "" VELDRA_DOSPEER_NOTE ${VELDRA_DOSPEER_NOTE})
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/README.installed.md
               ${CMAKE_BINARY_DIR}/packaging/README.md @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.md packaging/copyright docs/dosbox.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES tools/kavsim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME kavsim.md)
if(TARGET dospeer)
  install(FILES ${CMAKE_BINARY_DIR}/tools/dospeer/DOSPEER.COM tools/dospeer/CHECK.TXT
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/dospeer)
endif()

if(VELDRA_DEBIAN_PACKAGE)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in
                 ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(veldra_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The Debian package: veldra_<version>_<architecture>.deb, its dependencies found by
# dpkg-shlibdeps from what the executables link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VELDRA developers")
set(CPACK_PACKAGE_CONTACT "The VELDRA developers <veldra-devel@lists.veldra.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "blackjack dealer for the KAV multi-node chat host")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "VELDRA logs on to a KAV conference host as one more node and runs a\n"
    "multi-player blackjack table for its users: six decks, bets, splitting,\n"
    "doubling down, insurance and the settlement of every hand. It talks to\n"
    "the host only through the record files in the host's work directory.\n"
    "The package also holds kavsim, a host simulator to run and test the\n"
    "dealer without the host.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# man-db for the manual pages; sqlite3 to look into the bank with; libpq5, which the dealer loads
# for a bank in a PostgreSQL database (and only then).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db, sqlite3, libpq5")
# postinst creates the system user and group kav that the unit runs as, with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_STRIP_FILES ON)
# The settings file is the operator's once installed: an upgrade keeps his changes.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${VELDRA_SETTINGS_FILE}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
                                       ${CMAKE_SOURCE_DIR}/packaging/postrm
                                       ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
