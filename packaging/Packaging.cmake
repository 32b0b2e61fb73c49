# Installing Lumora as a desktop program and packing it as a Debian package:
#   bin/lumora, the desktop entry, the icons in the hicolor theme, the AppStream metadata,
#   the manual pages in English and Russian and the package's copyright and changelog.
# `cpack` in the build folder (scripts/package) writes lumora_<version>_<arch>.deb there.

include(GNUInstallDirs)
# Installing (and with it packing) takes the program as built and builds nothing else, so
# that a package does not wait for the tests; scripts/package builds the program first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(LUMORA_APP_ID org.orvendel.Lumora)
set(LUMORA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LUMORA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${LUMORA_PACKAGING_OUT})

install(TARGETS lumora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian's hardening: all symbols bound at start, the relocation table then read-only.
target_link_options(lumora PRIVATE LINKER:-z,now)
install(FILES ${LUMORA_PACKAGING_DIR}/${LUMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The releases, newest first, come from the package's changelog: the metadata's <releases>
# and the changelog then name the same versions, and the newest is the project's.
file(STRINGS ${LUMORA_PACKAGING_DIR}/changelog LUMORA_CHANGELOG_LINES ENCODING UTF-8)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMORA_PACKAGING_DIR}/changelog)
function(lumora_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(LUMORA_RELEASES "")
set(LUMORA_RELEASE_VERSIONS "")
foreach(line IN LISTS LUMORA_CHANGELOG_LINES)
  if(line MATCHES "^lumora \\(([^)]+)\\)")
    set(version ${CMAKE_MATCH_1})
    list(APPEND LUMORA_RELEASE_VERSIONS ${version})
    set(notes "")
  elseif(line MATCHES "^  \\* (.*)$")
    lumora_xml_text(text "${CMAKE_MATCH_1}")
    string(APPEND notes "        <li>${text}</li>\n")
  elseif(line MATCHES "^    (.*)$")
    lumora_xml_text(text "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "</li>\n$" " ${text}</li>\n" notes "${notes}")
  elseif(line MATCHES "^ -- .*>  (.+)$")
    execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%Y-%m-%d OUTPUT_VARIABLE date
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND LUMORA_RELEASES "    <release version=\"${version}\" date=\"${date}\">\n"
           "      <description>\n        <ul>\n" "${notes}" "        </ul>\n      </description>\n    </release>\n")
  endif()
endforeach()
list(GET LUMORA_RELEASE_VERSIONS 0 LUMORA_NEWEST_RELEASE)
if(NOT LUMORA_NEWEST_RELEASE STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is ${LUMORA_NEWEST_RELEASE}, the project is ${PROJECT_VERSION}")
endif()

# The AppStream screenshot: the window after a search of the demo service, made under
# Xvfb by packaging/make-screenshot at its size. Software centres take it from the
# maker's site; the package carries the file that goes there.
set(LUMORA_SCREENSHOT ${LUMORA_PACKAGING_OUT}/screenshot.png)
set(LUMORA_SCREENSHOT_WIDTH 960)
set(LUMORA_SCREENSHOT_HEIGHT 540)
set(LUMORA_SCREENSHOT_URL "https://www.orvendel.example/lumora/screenshot.png")
configure_file(${LUMORA_PACKAGING_DIR}/${LUMORA_APP_ID}.metainfo.xml.in ${LUMORA_PACKAGING_OUT}/${LUMORA_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${LUMORA_PACKAGING_OUT}/${LUMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# It is made by the demo service, which comes with the tests.
if(LUMORA_BUILD_TESTS)
  add_custom_command(OUTPUT ${LUMORA_SCREENSHOT}
                     COMMAND ${LUMORA_PACKAGING_DIR}/make-screenshot $<TARGET_FILE:lumora>
                             $<TARGET_FILE:lumora_fake_service> ${LUMORA_SCREENSHOT}
                             ${LUMORA_SCREENSHOT_WIDTH} ${LUMORA_SCREENSHOT_HEIGHT}
                     DEPENDS lumora lumora_fake_service ${LUMORA_PACKAGING_DIR}/make-screenshot
                     COMMENT "The window after a search, under Xvfb" VERBATIM)
  add_custom_target(lumora_screenshot DEPENDS ${LUMORA_SCREENSHOT})
  install(FILES ${LUMORA_SCREENSHOT} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumora)
endif()
# The window icon's own files (resources/icon, drawn by scripts/make-icons) serve the theme.
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icon/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${LUMORA_APP_ID}.png)
endforeach()

# Debian keeps manual pages and changelogs compressed to the utmost and without a time stamp.
find_program(LUMORA_GZIP gzip REQUIRED)
# One source for the English and the Russian manual page, so that they keep in step.
find_program(LUMORA_SED sed REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMORA_PACKAGING_DIR}/lumora.1.in)
foreach(language en ru)
  execute_process(COMMAND ${LUMORA_SED} -n -e "/^[a-z][a-z]|/!p" -e "s/^${language}|//p"
                          ${LUMORA_PACKAGING_DIR}/lumora.1.in
                  OUTPUT_FILE ${LUMORA_PACKAGING_OUT}/lumora.${language}.1 COMMAND_ERROR_IS_FATAL ANY)
endforeach()
foreach(pair "${LUMORA_PACKAGING_OUT}/lumora.en.1=lumora.en.1.gz" "${LUMORA_PACKAGING_OUT}/lumora.ru.1=lumora.ru.1.gz"
             "${LUMORA_PACKAGING_DIR}/changelog=changelog.gz")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  execute_process(COMMAND ${LUMORA_GZIP} -9 -n -c ${from} OUTPUT_FILE ${LUMORA_PACKAGING_OUT}/${to}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${LUMORA_PACKAGING_OUT}/lumora.en.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME lumora.1.gz)
install(FILES ${LUMORA_PACKAGING_OUT}/lumora.ru.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1 RENAME lumora.1.gz)
install(FILES ${LUMORA_PACKAGING_DIR}/copyright ${LUMORA_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumora)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvendel)
set(CPACK_PACKAGE_CONTACT "Orvendel <lumora@orvendel.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
# The About window reads the version and build time from the sections .lumora_version and
# .rsrc; they are not debug sections, so stripping keeps them (the package check looks).
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.orvendel.example/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "picture grabber for Bing, DuckDuckGo, Yandex and other picture searches
Lumora takes keywords, a picture-search service and the largest number of
pictures wanted, walks the service's result pages in a hidden embedded browser
and shows the thumbnails in a table, each paired with the address of its
source picture. The services are site profiles: Bing, DuckDuckGo and today's
Yandex are built in besides the classic Yandex, Google and Aport, and a small
JSON file adds another service or mends one whose pages have changed.
.
A preview shows the source picture with its size and format. From the table
a thumbnail is saved as a BMP, PNG, JPEG, TIFF or GIF file, its source picture
downloaded, copied or dragged out, or its address copied or opened in the web
browser; many pictures selected at once are downloaded side by side into a
folder, named by a template, with an archive that skips what was downloaded
before. A bar above the table tells when a site asks a question (a captcha).
.
The same searches and downloads run without a window from the command line,
writing a list of the pictures as JSON lines or CSV. The interface is in
Russian.")
# The libraries come from dpkg-shlibdeps; what is loaded at run time comes from here:
# Chromium's helper process, Qt's Russian texts, its TIFF writer and the fonts the windows ask for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, qt6-translations-l10n, qt6-image-formats-plugins, fonts-dejavu-core, fonts-liberation")
# xdg-open opens a source picture's address and the About window's links; without it the
# program says that it cannot.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)

# The test command builds the package and checks it.
if(NOT LUMORA_BUILD_TESTS)
  return()
endif()
add_test(NAME packaging.screenshot COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target lumora_screenshot)
add_test(NAME packaging.build COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
         WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
add_test(NAME packaging.contents
         COMMAND ${LUMORA_PACKAGING_DIR}/check-package ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} $<TARGET_FILE:lumora>)
add_test(NAME packaging.lintian COMMAND ${LUMORA_PACKAGING_DIR}/lint-package ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(packaging.screenshot PROPERTIES FIXTURES_SETUP lumora_screenshot TIMEOUT 300)
set_tests_properties(packaging.build PROPERTIES FIXTURES_SETUP lumora_deb FIXTURES_REQUIRED lumora_screenshot TIMEOUT 300)
set_tests_properties(packaging.contents packaging.lintian PROPERTIES FIXTURES_REQUIRED lumora_deb TIMEOUT 300)
