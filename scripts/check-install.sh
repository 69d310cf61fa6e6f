#!/usr/bin/env bash
# Installs the built program into a temporary prefix, checks what desktops, screen savers and man
# read from there, and builds the Debian package. Run after the build: check-install.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
Build=$(realpath "${1:-build}")
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

# Fails when Command prints anything: validators report warnings and hints with exit code 0.
Quiet()
{
    local Output
    Output=$("$@" 2>&1) || { echo "$Output"; return 1; }
    [ -z "$Output" ] || { echo "$Output"; echo "check-install: '$*' is not clean"; return 1; }
}

Prefix=$Work/prefix
cmake --install "$Build" --prefix "$Prefix" > /dev/null
Share=$Prefix/share
Programs=(bin/marblecloud)
[ -x "$Build/app/marblecloud-render" ] &&
    Programs+=(bin/marblecloud-render share/man/man1/marblecloud-render.1)
for File in "${Programs[@]}" share/man/man6/marblecloud.6 share/applications/marblecloud.desktop \
            share/applications/screensavers/marblecloud.desktop \
            share/icons/hicolor/scalable/apps/marblecloud.svg \
            share/metainfo/org.marblecloud.marblecloud.metainfo.xml \
            share/xscreensaver/config/marblecloud.xml; do
    [ -s "$Prefix/$File" ] || { echo "check-install: $File was not installed"; exit 1; }
done

Quiet desktop-file-validate "$Share/applications/marblecloud.desktop"
# "Screensaver" is no main category, so the validator hints that menus may list the entry under
# "Other"; OnlyShowIn keeps it out of menus, as in the entries XScreenSaver's own modes ship.
Quiet desktop-file-validate --no-hints "$Share/applications/screensavers/marblecloud.desktop"
appstreamcli validate --no-net "$Share/metainfo/org.marblecloud.marblecloud.metainfo.xml"
Quiet xmllint --noout "$Share/xscreensaver/config/marblecloud.xml" \
    "$Share/icons/hicolor/scalable/apps/marblecloud.svg"
Quiet env LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$Share/man/man6/marblecloud.6"
for Page in "$Share"/man/man1/*.1; do
    [ -e "$Page" ] && Quiet env LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$Page"
done

# The installed program runs: a preview request ends at once, a bad window id with exit code 1.
HOME=$Work "$Prefix/bin/marblecloud" /p
if HOME=$Work "$Prefix/bin/marblecloud" --window-id none 2> "$Work/stderr"; then
    echo "check-install: a bad window id did not fail"; exit 1
fi
grep -q 'is not a window id' "$Work/stderr"

# The Debian package, with the Qt libraries and platform plugins among its dependencies.
(cd "$Build" && cpack -G DEB -B "$Work/packages" > "$Work/cpack.log" 2>&1) ||
    { cat "$Work/cpack.log"; exit 1; }
Deb=$(ls "$Work"/packages/marblecloud_*.deb)
Depends=$(dpkg-deb -f "$Deb" Depends)
for Package in libqt6core6 libqt6gui6 libqt6widgets6 libxcb1 qt6-qpa-plugins; do
    [[ "$Depends" == *"$Package"* ]] ||
        { echo "check-install: $Deb does not depend on $Package"; exit 1; }
done
Contents=$(dpkg-deb -c "$Deb")
for File in usr/bin/marblecloud usr/share/applications/marblecloud.desktop; do
    [[ "$Contents" == *" ./$File"* ]] || { echo "check-install: $Deb lacks $File"; exit 1; }
done
echo "check-install: installed and validated; built $(basename "$Deb")"
