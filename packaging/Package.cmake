# The Debian package: `cpack -G DEB` in the build folder (included from the top folder, where cpack
# looks for its configuration). dpkg-shlibdeps finds the libraries the programs link; Qt's platform
# plugins, which the window loads at run time, are named here.
set(CPACK_PACKAGE_NAME marblecloud)
set(CPACK_PACKAGE_VENDOR "Marblecloud developers")
set(CPACK_PACKAGE_CONTACT "Marblecloud developers <marblecloud@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "coloured balls that attract and repel each other")
set(CPACK_PACKAGE_DESCRIPTION "Up to 2000 coloured balls drift inside an invisible box, \
attracting or repelling each other, painted darker with depth. Seven sliders set the forces; the \
animation can be recorded as video. Also a display mode for XScreenSaver and the savers that \
speak its protocol.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver | xfce4-screensaver | mate-screensaver")
include(CPack)
