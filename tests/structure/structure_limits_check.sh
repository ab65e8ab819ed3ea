#!/usr/bin/env bash
# The structure check against a small tree whose findings are known: a file and
# functions one line over and at their limits, a table of data, and an include cycle
# through a relative include, in folders named with blanks, quotes, "%" and non-ASCII
# letters.
#   bash structure_limits_check.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
command -v ctags >/dev/null || { echo "SKIP: no ctags"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/structure check 100% 'Ä'.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/-tree"
mkdir -p "$tree/src/a" "$tree/src/b c"

python3 - "$tree/src" <<'PY'
import os, sys
src = sys.argv[1]
def body(n):  # n statement lines
    return "".join(f"    x += {i};\n" for i in range(n))
def put(path, text):
    with open(os.path.join(src, path), "w") as f:
        f.write(text)
# Lengths count from the function's first line to its closing brace.
put("a/f.cpp", '#include "a/f.h"\nnamespace {\n'
    "int over(int x) {\n" + body(98) + "    return x;\n}\n"      # 101 lines
    "int at_limit(int x) {\n" + body(97) + "    return x;\n}\n"  # 100 lines
    "}  // namespace\n"
    "struct S {\n"
    "    S(int v) : a_(v), b_{v} {\n" + body(98) + "    }\n"    # 100 lines
    "    int inline_over() const {\n" + body(99) + "        return 0;\n    }\n"  # 102
    "    int a_, b_;\n};\n"
    "template <class T>\nT with_lambda(T x) {\n    auto l = [&] { return x; };\n"
    + body(97) + "    return l();\n}\n"                          # 101 lines
    "const int TABLE[] = {\n" + "".join(f"    {i},\n" for i in range(300)) + "};\n")
put("a/f.h", '#pragma once\n#include "b c/g.h"\n')
put("b c/g.h", "#pragma once\n")
put("b c/g.cpp", '#include "g.h"\n#include "../a/h.h"\n')
put("a/h.h", '#pragma once\n#include "a/f.h"\n')
put("a/at_limit.cpp", "// x\n" * 600)
put("a/over limit.cpp", "// x\n" * 601)
PY

status=0
out=$(python3 "$source_dir/scripts/structure_limits.py" --root "$tree") || status=$?
printf '%s\n' "$out"
fail() { echo "FAIL: $*"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, not 1"
expected=(
    "src/a/over limit.cpp: 601 lines (limit 600)"
    "src/a/f.cpp: 813 lines (limit 600)"
    "src/a/f.cpp:3: function over is 101 lines (limit 100)"
    "function inline_over is 102 lines (limit 100)"
    "function with_lambda is 101 lines (limit 100)"
    "include cycle: a/f -> b c/g -> a/h -> a/f"
    "6 problem(s)"
)
for line in "${expected[@]}"; do
    grep -qF -- "$line" <<<"$out" || fail "missing: $line"
done
for name in at_limit.cpp "function at_limit" "function S " TABLE; do
    if grep -F -- "$name" <<<"$out" | grep -q "limit"; then fail "flagged: $name"; fi
done

# Without the cycle and the long pieces the tree passes.
rm "$tree/src/a/h.h" "$tree/src/a/over limit.cpp"
sed -i '/a\/h.h/d' "$tree/src/b c/g.cpp"
printf '#include "a/f.h"\nint small(int x) {\n    return x;\n}\n' >"$tree/src/a/f.cpp"
out=$(python3 "$source_dir/scripts/structure_limits.py" --root "$tree") ||
    fail "a clean tree fails: $out"
grep -qF "0 problem(s)" <<<"$out" || fail "clean tree: $out"
echo "PASS"
