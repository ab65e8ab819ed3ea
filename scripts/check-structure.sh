#!/usr/bin/env bash
# The structure check that CI runs before the tests (a few seconds, no build needed):
#   - every C++ file of src/, tests/ and bench/ as the repository's .clang-format lays it out;
#   - no file in src/ over 600 lines, no function over 100, no include cycle between the
#     modules of src/ (scripts/structure_limits.py, which needs python3 and universal-ctags).
#
#   bash scripts/check-structure.sh          # prints each finding; exit 1 when there is one
#   CLANG_FORMAT=clang-format-14 bash scripts/check-structure.sh
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 2
clang_format=${CLANG_FORMAT:-clang-format}
for tool in "$clang_format" python3 ctags; do
    command -v "$tool" >/dev/null || { echo "check-structure: $tool is missing" >&2; exit 2; }
done

status=0
mapfile -d '' sources < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
# One clang-format for every file; each file it would change is named in its warnings.
unformatted=()
if ! report=$("$clang_format" --dry-run --Werror --style=file "${sources[@]}" 2>&1); then
    mapfile -t unformatted < <(printf '%s\n' "$report" |
        sed -nE 's/^(.+):[0-9]+:[0-9]+: (error|warning): .*/\1/p' | sort -u)
    if [ ${#unformatted[@]} -eq 0 ]; then
        printf '%s\n' "$report" >&2
        echo "check-structure: $clang_format failed" >&2
        exit 2
    fi
fi
for f in "${unformatted[@]}"; do
    echo "$f: not laid out as .clang-format says (clang-format -i \"$f\")"
done
echo "format: ${#sources[@]} files, ${#unformatted[@]} not formatted"
[ ${#unformatted[@]} -eq 0 ] || status=1

python3 "$root/scripts/structure_limits.py" --root "$root" || status=$?
exit $status
