#!/usr/bin/env bash
# Adds the non-free component and source packages (deb-src) to this machine's own Debian
# apt entries, editing them in place. Idempotent: a second run changes nothing.
# Only entries that already carry Debian's "main" component are touched.
set -euo pipefail

changed=0

# deb822 files (*.sources): extend "Types:" and "Components:" of Debian's stanzas.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -qE '^Components:.*\bmain\b' "$f" || continue
    before=$(sha256sum "$f")
    awk '
        function flush() {
            if (n == 0) return
            debian = 0
            for (i = 1; i <= n; i++) if (lines[i] ~ /^Components:.*(^|[ \t])main([ \t]|$)/) debian = 1
            for (i = 1; i <= n; i++) {
                l = lines[i]
                if (debian && l ~ /^Types:/ && l !~ /deb-src/) l = l " deb-src"
                if (debian && l ~ /^Components:/ && l !~ /non-free([ \t]|$)/) l = l " non-free"
                print l
            }
            n = 0
        }
        /^[ \t]*$/ { flush(); print; next }
        { lines[++n] = $0 }
        END { flush() }
    ' "$f" > "$f.tmp"
    mv "$f.tmp" "$f"
    [ "$before" = "$(sha256sum "$f")" ] || changed=1
done

# One-line format (sources.list and *.list): add non-free and a deb-src twin of each entry.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -qE '^deb [^#]* main( |$)' "$f" || continue
    before=$(sha256sum "$f")
    awk '
        /^deb(-src)? / && / main( |$)/ && !/ non-free( |$)/ { $0 = $0 " non-free" }
        { print }
        /^deb / && / main( |$)/ { src = $0; sub(/^deb /, "deb-src ", src); srcs[src] = 1 }
        /^deb-src / { have[$0] = 1 }
        END { for (s in srcs) if (!(s in have)) print s }
    ' "$f" > "$f.tmp"
    mv "$f.tmp" "$f"
    [ "$before" = "$(sha256sum "$f")" ] || changed=1
done

if [ "$changed" = 1 ]; then
    echo "apt sources: enabled non-free and deb-src" >&2
fi
