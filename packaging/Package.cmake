# The Debian package: `cpack -G DEB` in the build folder (included from the top folder, where cpack
# looks for its configuration). dpkg-shlibdeps finds the libraries the programs link; Qt's platform
# plugins, which the window loads at run time, are named here. A package is built from a
# configuration without tests and benchmarks, which needs neither GoogleTest nor Benchmark:
#   cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DMARBLE_TESTS=OFF -DMARBLE_BENCHMARKS=OFF
# (scripts/build.sh package).
set(CPACK_PACKAGE_NAME marblecloud)
set(CPACK_PACKAGE_VENDOR "Marblecloud developers")
set(CPACK_PACKAGE_CONTACT "${MARBLE_MAINTAINER}") # packaging/CMakeLists.txt
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MARBLE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "coloured balls that attract and repel each other")
# Lines of at most 80 columns, as the package's extended description shows them.
set(CPACK_PACKAGE_DESCRIPTION "Up to 2000 coloured balls drift inside an invisible box, attracting
or repelling each other, painted darker with depth. Seven sliders set the
forces; the animation can be recorded as video, or rendered without a window
by marblecloud-render. Also a display mode for XScreenSaver and the savers
that run its modes (mate-screensaver, xfce4-screensaver).")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window on a Wayland desktop without XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver | xfce4-screensaver | mate-screensaver")
include(CPack)
