#!/usr/bin/env bash
# The installed saver mode under the real mate-screensaver, which runs only programs from its
# engine folders (/usr/libexec/xscreensaver and the like). The package is installed with apt; then,
# as the unprivileged user marbletest (scripts/setup.sh makes it), with an X server and a D-Bus
# session of its own, the theme "screensavers-marblecloud" is chosen through gsettings. Activating
# the saver must start marblecloud, which paints the saver's window and animates it; deactivating
# must end it. Needs root or sudo; removes the package again unless it was installed before.
#   check-mate-saver.sh [package.deb]
set -euo pipefail

# WaitFor <what> <command...>: polls the command for up to 30 seconds; fails saying what is missing.
WaitFor()
{
    local What=$1
    shift
    for _ in $(seq 300); do
        "$@" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "check-mate-saver: $What did not happen"
    return 1
}

# Lit <folder>: whether any pixel of the X server's screen is not black, read from the frame buffer
# file the server keeps in the folder.
Lit()
{
    [ "$(ffmpeg -loglevel error -f xwd_pipe -i "$1/Xvfb_screen0" -frames:v 1 -f rawvideo \
        -pix_fmt gray - | tr -d '\0' | wc -c)" -gt 0 ]
}

# Changed <folder> <checksum>: whether the screen is no longer the one with that checksum.
Changed()
{
    [ "$(md5sum < "$1/Xvfb_screen0")" != "$2" ]
}

# Inside the user's D-Bus session: the saver's settings, the saver, and what it runs.
InSession()
{
    local Screen=$1 First
    gsettings set org.mate.screensaver themes "['screensavers-marblecloud']"
    gsettings set org.mate.screensaver mode single
    gsettings set org.mate.screensaver lock-enabled false
    mate-screensaver --no-daemon --debug > "$Screen/mate.log" 2>&1 &
    trap "kill $! 2> /dev/null || true" EXIT
    WaitFor "mate-screensaver on the bus" mate-screensaver-command --query
    ! Lit "$Screen" || { echo "check-mate-saver: the screen is lit before the saver runs"; return 1; }

    mate-screensaver-command --activate > /dev/null
    if ! WaitFor "the saver mode" pgrep -u "$(id -u)" -x marblecloud; then
        grep -i -e command -e theme "$Screen/mate.log" | tail -20
        return 1
    fi
    WaitFor "painting" Lit "$Screen"
    First=$(md5sum < "$Screen/Xvfb_screen0")
    WaitFor "animation" Changed "$Screen" "$First"

    mate-screensaver-command --deactivate > /dev/null
    WaitFor "the end of the saver mode" bash -c "! pgrep -u $(id -u) -x marblecloud"
    echo "check-mate-saver: mate-screensaver ran and ended the installed mode"
}

# As the user: a black X server, then the session.
AsUser()
{
    local Screen=$1
    Xvfb -displayfd 5 -screen 0 640x480x24 -br -fbdir "$Screen" -nolisten tcp \
        5> "$Screen/display" > /dev/null 2>&1 &
    trap "kill $! 2> /dev/null || true" EXIT
    WaitFor "the X server" test -s "$Screen/display"
    # The bus and the services it starts talk on stderr: kept, and shown when something fails.
    DISPLAY=:$(cat "$Screen/display") dbus-run-session -- bash "$0" --session "$Screen" \
        2> "$Screen/session.log" || { cat "$Screen/session.log"; return 1; }
}

case "${1:-}" in
--session) InSession "$2"; exit ;;
--user) AsUser "$2"; exit ;;
esac

cd "$(dirname "$0")/.."
Deb=$(realpath "${1:-$(ls build/marblecloud_*.deb | head -1)}")
User=marbletest
Sudo=""
[ "$(id -u)" -ne 0 ] && Sudo="sudo"
id -u "$User" > /dev/null 2>&1 || { echo "check-mate-saver: no user $User (scripts/setup.sh)"; exit 1; }
Installed=0
dpkg-query -W -f='${Status}' marblecloud 2>/dev/null | grep -q "install ok installed" && Installed=1
Work=$(mktemp -d /tmp/marblecloud-mate-XXXXXX)
Cleanup()
{
    $Sudo rm -rf "$Work"
    [ "$Installed" = 1 ] ||
        $Sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q marblecloud > /dev/null
}
trap Cleanup EXIT

# apt reads the package as its own user: a copy in a folder anyone may read.
chmod 755 "$Work"
install -m 644 "$Deb" "$Work/marblecloud.deb"
install -m 755 "$0" "$Work/check-mate-saver.sh"
$Sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "$Work/marblecloud.deb" > "$Work/apt.log" 2>&1 || { cat "$Work/apt.log"; exit 1; }
mkdir -p "$Work/home" "$Work/run" "$Work/screen"
chmod 700 "$Work/run"
$Sudo chown "$User:" "$Work/home" "$Work/run" "$Work/screen"
$Sudo runuser -u "$User" -- env -i PATH=/usr/bin:/bin HOME="$Work/home" NO_AT_BRIDGE=1 \
    XDG_RUNTIME_DIR="$Work/run" bash "$Work/check-mate-saver.sh" --user "$Work/screen"
