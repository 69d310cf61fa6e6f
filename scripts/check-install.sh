#!/usr/bin/env bash
# Installs the built program into a temporary prefix, checks what desktops, screen savers and man
# read from there, builds the Debian package, checks it with lintian and runs it under the real
# mate-screensaver (scripts/check-mate-saver.sh, which installs it for a moment).
# Run after the build: check-install.sh [build dir], by default the packaging build
# (scripts/build.sh package: no tests, no benchmarks, as a distribution builds it).
set -euo pipefail
cd "$(dirname "$0")/.."
Build=$(realpath "${1:-build-package}")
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
    Programs+=(bin/marblecloud-render share/man/man1/marblecloud-render.1.gz)
for File in "${Programs[@]}" share/man/man6/marblecloud.6.gz share/applications/marblecloud.desktop \
            libexec/xscreensaver/marblecloud share/doc/marblecloud/copyright \
            share/doc/marblecloud/changelog.gz \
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
# One licence, said alike by the LICENSE file, the package's copyright file and the metainfo.
grep -q '<project_license>MIT</project_license>' \
    "$Share/metainfo/org.marblecloud.marblecloud.metainfo.xml" ||
    { echo "check-install: the metainfo does not name the MIT licence"; exit 1; }
Copyright=$Share/doc/marblecloud/copyright
grep -q '^License: MIT$' "$Copyright" && ! grep -q '^License: [^M]' "$Copyright" ||
    { echo "check-install: $Copyright does not license everything under MIT"; exit 1; }
# The second "License: MIT" stanza's text, unindented and with its "." lines empty, is the
# LICENSE file's from its permission notice on.
diff <(sed -n '/^Permission/,$p' LICENSE) \
     <(awk '/^License: MIT$/ { Stanza++; next }
            Stanza == 2 && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$Copyright") ||
    { echo "check-install: the copyright file's licence text is not LICENSE's"; exit 1; }
Quiet xmllint --noout "$Share/xscreensaver/config/marblecloud.xml" \
    "$Share/icons/hicolor/scalable/apps/marblecloud.svg"
# The man pages, compressed as Debian keeps them, each naming the project's version.
Version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$Build/CMakeCache.txt")
for Page in "$Share"/man/man6/marblecloud.6.gz "$Share"/man/man1/*.1.gz; do
    [ -e "$Page" ] || continue
    zcat "$Page" > "$Work/page"
    Quiet env LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$Work/page"
    grep -q "^\.TH .*\"marblecloud $Version\"" "$Work/page" ||
        { echo "check-install: $Page does not name version $Version"; exit 1; }
done
# The savers that run only what lies in their engine folders find the program through a link.
Link=$Prefix/libexec/xscreensaver/marblecloud
[ "$(readlink "$Link")" = ../../bin/marblecloud ] && [ "$Link" -ef "$Prefix/bin/marblecloud" ] ||
    { echo "check-install: $Link is not a relative link to bin/marblecloud"; exit 1; }

# The installed program runs: a preview request ends at once, a bad window id with exit code 1.
HOME=$Work "$Prefix/bin/marblecloud" /p
if HOME=$Work "$Prefix/bin/marblecloud" --window-id none 2> "$Work/stderr"; then
    echo "check-install: a bad window id did not fail"; exit 1
fi
grep -q 'is not a window id' "$Work/stderr"
# --help and --version need no display at all.
for Program in "${Programs[@]}"; do
    [[ "$Program" == bin/* ]] || continue
    Output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$Work" \
                 "$Prefix/$Program" --help)
    [[ "$Output" == "Usage: $(basename "$Program") "* ]] ||
        { echo "check-install: $Program --help printed: $Output"; exit 1; }
    Output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$Prefix/$Program" --version)
    [ "$Output" = "$(basename "$Program") $Version" ] ||
        { echo "check-install: $Program --version printed: $Output"; exit 1; }
done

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
for File in usr/bin/marblecloud usr/share/applications/marblecloud.desktop \
            usr/libexec/xscreensaver/marblecloud; do
    [[ "$Contents" == *" ./$File"* ]] || { echo "check-install: $Deb lacks $File"; exit 1; }
done
[ "$(dpkg-deb -f "$Deb" Version)" = "$Version" ] ||
    { echo "check-install: $Deb is not version $Version"; exit 1; }
# No lintian error or warning (root may run it: the package is only read).
Quiet lintian --allow-root --fail-on error,warning "$Deb"
# The real mate-screensaver runs the installed mode, where this machine lets the package be
# installed.
if [ "$(id -u)" -eq 0 ] || sudo -n true 2> /dev/null; then
    bash scripts/check-mate-saver.sh "$Deb"
else
    echo "check-install: not root and no sudo: the package is not tried under mate-screensaver"
fi
echo "check-install: installed and validated; built $(basename "$Deb")"
