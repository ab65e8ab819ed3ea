#!/usr/bin/env bash
# Renders the logo's drawing to the PNG the program ships (256 x 256), and the Windows
# programs' icon (vandrel.ico) from it. Needs rsvg-convert
# (Debian: librsvg2-bin); run it again after changing ql_logo.svg.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert --width 256 --height 256 --format png --output ql_logo.png ql_logo.svg
bash make_icon.sh ql_logo.png vandrel.ico  # the Windows programs' icon
