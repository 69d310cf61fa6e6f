#!/usr/bin/env bash
# Installs the Debian packages the project needs; quick when they are all there already.
set -euo pipefail

# clang and its runtimes: the sanitizer and fuzzing builds. openbox and xprop (x11-utils): the
# window under a real window manager.
Packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev fonts-dejavu-core ffmpeg xvfb xauth xdotool strace
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
          libxcb1-dev xscreensaver xdg-user-dirs desktop-file-utils appstream dpkg-dev libxml2-utils
          groff-base clang clang-format libclang-rt-14-dev openbox x11-utils)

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
[ ${#Missing[@]} -eq 0 ] && exit 0

Sudo=""
[ "$(id -u)" -ne 0 ] && Sudo="sudo"
echo "Installing: ${Missing[*]}"
$Sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$Sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${Missing[@]}"
