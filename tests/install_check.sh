#!/bin/sh
# cmake --install into a scratch root: the programs run through their links in bin and
# find their resources, and the manual page is in place.
set -eu
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /opt/vandrel >/dev/null
prefix=$root/opt/vandrel
test -L "$prefix/bin/vandrel-cli" && test -L "$prefix/bin/vandrel"
"$prefix/bin/vandrel-cli" --version | grep -q '^vandrel-cli '
test -f "$prefix/lib/vandrel/resources/ql_logo.png"
gzip -dc "$prefix/share/man/man1/vandrel-cli.1.gz" | grep -q '^\.TH VANDREL-CLI 1'
echo "installed under $prefix: ok"
