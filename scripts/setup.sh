#!/usr/bin/env bash
# Installs the Debian packages the project needs and its test user; quick when they are there.
set -euo pipefail

# clang and its runtimes: the sanitizer and fuzzing builds. openbox and xprop (x11-utils): the
# window under a real window manager. weston and qt6-wayland: the window on a headless Wayland
# compositor. lintian: the package's check. mate-screensaver, with D-Bus sessions and dconf for its
# settings: the installed saver mode under a saver that is not XScreenSaver.
Packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev fonts-dejavu-core ffmpeg xvfb xauth xdotool strace
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
          libxcb1-dev xscreensaver xdg-user-dirs desktop-file-utils appstream dpkg-dev libxml2-utils
          groff-base clang clang-format libclang-rt-14-dev openbox x11-utils weston qt6-wayland
          lintian mate-screensaver dbus-daemon dconf-gsettings-backend libglib2.0-bin)

# An unprivileged user of our own: the hostile-folder tests run the program as root and as this
# user, with files of a third user (nobody) planted where it writes.
if ! id marbletest >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
        useradd --create-home --shell /usr/sbin/nologin marbletest
    else
        sudo useradd --create-home --shell /usr/sbin/nologin marbletest
    fi
fi

Missing=()
for Package in "${Packages[@]}"; do
    dpkg-query -W -f='${Status}' "$Package" 2>/dev/null | grep -q "install ok installed" ||
        Missing+=("$Package")
done
Sudo=""
[ "$(id -u)" -ne 0 ] && Sudo="sudo"
if [ ${#Missing[@]} -gt 0 ]; then
    echo "Installing: ${Missing[*]}"
    $Sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $Sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${Missing[@]}"
fi

# An unprivileged user for the tests that must not run as root (the installed saver mode).
id -u marbletest > /dev/null 2>&1 ||
    $Sudo useradd --system --create-home --shell /usr/sbin/nologin marbletest
