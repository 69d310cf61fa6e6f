#!/usr/bin/env bash
# Installs the Debian package into a fresh minimal Debian 12 and runs it there, as an unprivileged
# user: the window on Qt's offscreen platform, and the saver mode on an X server of this machine;
# then as root, which must write nothing under /usr; then removes it, which must leave nothing.
# Needs root, debootstrap and a built package (build/marblecloud_*.deb by default); downloads a
# minimal system and the package's dependencies, so it is slow and not part of .ci/run.
#   check-deb-clean.sh [package.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
Deb=$(realpath "${1:-$(ls build/marblecloud_*.deb | head -1)}")
Root=$(mktemp -d /tmp/marblecloud-debian12-XXXXXX)
chmod 755 "$Root" # the system's root folder, to the user too
Server=""
trap '[ -n "$Server" ] && kill "$Server"; rm -rf "$Root"' EXIT

debootstrap --variant=minbase bookworm "$Root" http://deb.debian.org/debian > "$Root.log" 2>&1 ||
    { tail -20 "$Root.log"; exit 1; }
rm -f "$Root.log"
cp "$Deb" "$Root/tmp/marblecloud.deb"
mkdir -p "$Root/tmp/home" "$Root/tmp/run" && chown nobody:nogroup "$Root/tmp/home" "$Root/tmp/run"
chmod 700 "$Root/tmp/run"

# An X server on a free display, which it writes into the file once it takes clients.
Xvfb -displayfd 5 -screen 0 640x480x24 -br -nolisten tcp 5> "$Root/display" > /dev/null 2>&1 &
Server=$!
for _ in $(seq 100); do [ -s "$Root/display" ] && break; sleep 0.1; done
Display=:$(cat "$Root/display")

# A private mount namespace: the mounts go with it, whatever happens.
unshare -m bash -euo pipefail -c '
    Root=$1 Display=$2
    mount -t proc proc "$Root/proc"
    mount --bind /dev "$Root/dev"
    mkdir -p "$Root/tmp/.X11-unix" && mount --bind /tmp/.X11-unix "$Root/tmp/.X11-unix"
    cp /etc/resolv.conf "$Root/etc/resolv.conf"
    Apt() {
        chroot "$Root" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" > "$Root/apt.log" 2>&1 ||
            { cat "$Root/apt.log"; exit 1; }
    }
    Apt update
    Apt install -y --no-install-recommends /tmp/marblecloud.deb
    touch "$Root/tmp/installed" # what is newer came from running the program
    As() { chroot --userspec=nobody:nogroup "$Root" env HOME=/tmp/home PATH=/usr/bin:/bin "$@"; }

    As QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/run marblecloud /p
    # The window runs until a signal closes it and saves its settings in the user'\''s places.
    Status=0
    As QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp/run timeout -s TERM 3 marblecloud || Status=$?
    [ "$Status" = 124 ] || { echo "the window ended early: $Status"; exit 1; }
    grep -q "BallCount=63" "$Root/tmp/home/.config/marblecloud/marblecloud.INI"
    grep -q "Program start" "$Root/tmp/home/.local/state/marblecloud/debug.txt"

    # The renderer, where the package has it, writes a video with the window'\''s settings.
    if [ -x "$Root/usr/bin/marblecloud-render" ]; then
        As marblecloud-render --frames 3 --quiet /tmp/home/clip.avi
        [ -s "$Root/tmp/home/clip.avi" ]
    fi

    # The saver mode draws on the root window of the X server until stopped.
    Status=0
    As DISPLAY=$Display timeout -s TERM 2 marblecloud --root || Status=$?
    [ "$Status" = 124 ] || { echo "the saver ended early: $Status"; exit 1; }

    # Root may write in /usr/bin, yet the installed program keeps its files in root'\''s places.
    mkdir -m 700 "$Root/tmp/root-run"
    AsRoot() { chroot "$Root" env HOME=/root PATH=/usr/bin:/bin XDG_RUNTIME_DIR=/tmp/root-run "$@"; }
    AsRoot QT_QPA_PLATFORM=offscreen marblecloud /p
    Status=0
    AsRoot QT_QPA_PLATFORM=offscreen timeout -s TERM 3 marblecloud || Status=$?
    [ "$Status" = 124 ] || { echo "the window ended early for root: $Status"; exit 1; }
    grep -q "BallCount=63" "$Root/root/.config/marblecloud/marblecloud.INI"
    grep -q "Program start" "$Root/root/.local/state/marblecloud/debug.txt"
    if [ -x "$Root/usr/bin/marblecloud-render" ]; then
        AsRoot marblecloud-render --frames 3 --quiet /root/clip.avi
    fi
    Status=0
    AsRoot DISPLAY=$Display timeout -s TERM 2 marblecloud --root || Status=$?
    [ "$Status" = 124 ] || { echo "the saver ended early for root: $Status"; exit 1; }
    Written=$(chroot "$Root" find /usr -newer /tmp/installed ! -type d)
    [ -z "$Written" ] || { echo "the program wrote under /usr: $Written"; exit 1; }

    # Removed, the package leaves nothing of its own behind.
    Apt remove -y marblecloud
    Left=$(chroot "$Root" find /usr /etc -iname "*marblecloud*")
    [ -z "$Left" ] || { echo "left after apt remove: $Left"; exit 1; }
    # Without configuration files dpkg forgets the package at once; a purge finds nothing then.
    chroot "$Root" dpkg --purge marblecloud > /dev/null 2>&1
    State=$(chroot "$Root" dpkg-query -W -f="\${Status}" marblecloud 2> /dev/null || true)
    case "$State" in
    "" | *not-installed) ;;
    *) echo "marblecloud is still known to dpkg: $State"; exit 1 ;;
    esac
' _ "$Root" "$Display"
echo "check-deb-clean: $(basename "$Deb") installs, runs and goes cleanly on a fresh Debian 12"
