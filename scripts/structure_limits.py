#!/usr/bin/env python3
"""Measures the source tree against the project's size and layering limits.

  python3 scripts/structure_limits.py [--root DIR] [--max-file-lines N] [--max-function-lines N]

Checks, for the C++ files under src/:
  * no file longer than --max-file-lines lines (600);
  * no function longer than --max-function-lines lines (100), from the line of its name to
    its closing brace, as universal-ctags finds them; a table of data at namespace scope is
    a variable, not a function, and is not counted;
  * no include cycle between modules, a module being a header and its source file
    ("engine/clip_metrics" for clip_metrics.h and clip_metrics.cpp).

Prints one line per finding, then a summary line, and exits 1 when there is any finding,
2 when it cannot measure (no ctags).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

SOURCE_ENDINGS = (".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(src):
    found = []
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                found.append(os.path.join(folder, name))
    return found


def line_count(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.count(b"\n") + (0 if data.endswith(b"\n") or not data else 1)


def long_files(root, files, limit):
    out = []
    for path in files:
        n = line_count(path)
        if n > limit:
            out.append((n, os.path.relpath(path, root)))
    return sorted(out, reverse=True)


def functions(root, files):
    """(lines, file, line, name) of every function definition ctags finds."""
    ctags = shutil.which("ctags")
    if ctags is None or "Universal Ctags" not in subprocess.run(
            [ctags, "--version"], capture_output=True, text=True).stdout:
        return None
    command = [ctags, "-x", "--_xformat=%n\t%{end}\t%N\t%F", "--language-force=C++",
               "--kinds-C++=f", "--fields=+ne", "-L", "-"]
    listed = "\n".join(os.path.relpath(p, root) for p in files) + "\n"
    result = subprocess.run(command, input=listed, cwd=root, capture_output=True, text=True)
    if result.returncode != 0:
        return None
    out = []
    for row in result.stdout.splitlines():
        start, end, name, path = row.split("\t", 3)
        if not end.isdigit():
            continue
        out.append((int(end) - int(start) + 1, path, int(start), name))
    return out


def module_of(relative):
    return os.path.splitext(relative)[0].replace(os.sep, "/")


def include_graph(src, files):
    """Module -> modules it includes, for includes that resolve to a file under src/."""
    graph = {}
    for path in files:
        relative = os.path.relpath(path, src)
        here = os.path.dirname(relative)
        edges = graph.setdefault(module_of(relative), set())
        with open(path, encoding="utf-8", errors="replace") as f:
            for text in f:
                m = INCLUDE.match(text)
                if not m:
                    continue
                for candidate in (m.group(1), os.path.join(here, m.group(1))):
                    target = os.path.normpath(candidate)
                    if os.path.isfile(os.path.join(src, target)):
                        edges.add(module_of(target))
                        break
    for module, edges in graph.items():
        edges.discard(module)
    return graph


def cycles(graph):
    """The strongly connected groups of more than one module (Tarjan), each sorted."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = [0]

    def visit(start):
        # Iterative, so a deep include chain cannot exhaust Python's recursion limit.
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(groups)


def cycle_path(graph, group):
    """One closed walk through `group`, for the message: a -> b -> a."""
    members = set(group)
    start = group[0]
    previous = {start: None}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for child in sorted(graph.get(node, ())):
            if child == start:
                walk = [node]
                while previous[walk[-1]] is not None:
                    walk.append(previous[walk[-1]])
                return list(reversed(walk)) + [start]
            if child in members and child not in previous:
                previous[child] = node
                queue.append(child)
    return group + [start]


def main(argv):
    # Cut short by a pager or `head`, it ends quietly.
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--max-file-lines", type=int, default=600)
    parser.add_argument("--max-function-lines", type=int, default=100)
    args = parser.parse_args(argv)

    root = os.path.abspath(args.root)
    src = os.path.join(root, "src")
    files = source_files(src)
    found = functions(root, files)
    if found is None:
        print("structure: cannot measure functions: universal-ctags is needed", file=sys.stderr)
        return 2

    problems = 0
    for n, path in long_files(root, files, args.max_file_lines):
        print(f"{path}: {n} lines (limit {args.max_file_lines})")
        problems += 1
    for n, path, line, name in sorted(found, reverse=True):
        if n > args.max_function_lines:
            print(f"{path}:{line}: function {name} is {n} lines (limit {args.max_function_lines})")
            problems += 1
    graph = include_graph(src, files)
    groups = cycles(graph)
    for group in groups:
        print("include cycle: " + " -> ".join(cycle_path(graph, group)))
        problems += 1

    largest_file = max(((line_count(p), os.path.relpath(p, root)) for p in files), default=None)
    largest_function = max(found, default=None)
    files_text = f"{len(files)} files"
    if largest_file:
        files_text += f", largest {largest_file[1]} ({largest_file[0]} lines)"
    functions_text = f"{len(found)} functions"
    if largest_function:
        functions_text += (f", largest {largest_function[3]} in {largest_function[1]} "
                           f"({largest_function[0]} lines)")
    print(f"structure: {files_text}; {functions_text}; {len(groups)} include cycle(s); "
          f"{problems} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
