#!/usr/bin/env bash
# The package's maintainer (MARBLE_MAINTAINER, as the build folder's configuration holds it) must be
# "Name <address>" at a host that can receive mail: no placeholder such as example.com, localhost
# or a .invalid, .test, .example or .local name. Run after configuring: check-maintainer.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
Cache=${1:-build}/CMakeCache.txt
Maintainer=$(sed -n 's/^MARBLE_MAINTAINER:[A-Z]*=//p' "$Cache")
Fail()
{
    echo "check-maintainer: \"$Maintainer\" $1; configure with -DMARBLE_MAINTAINER=\"Name <address>\""
    exit 1
}
[[ "$Maintainer" =~ ^[^\<\>@]*[^\<\>@\ ]\ \<[^\<\>@\ ]+@([^\<\>@\ ]+)\>$ ]] ||
    Fail "is not of the form \"Name <address>\""
Host=${BASH_REMATCH[1],,}
Host=${Host%.}
[[ "$Host" == *.* ]] || Fail "names no host on the internet"
case ".$Host" in
*.example | *.example.com | *.example.net | *.example.org | *.invalid | *.test | *.local | \
    *.localhost | *.localdomain | *.lan | *.home.arpa | *.internal)
    Fail "names a placeholder host" ;;
esac
echo "check-maintainer: $Maintainer"
