#!/usr/bin/env python3
"""Fails when modules include or import each other in a circle.

A module may use modules on lower rungs, or on its own rung where no circle forms. This reads the
`#include "..."` lines of the native modules and the imports of the page's modules, finds every
group of modules that reach each other, and prints one shortest circle of each group with the
file:line of every include or import that makes each step of it.

  check_ladder.py [--native] [--web] [ROOT]     (both sides when neither is named)
"""

import argparse
import os
import re
import sys
from collections import defaultdict, deque

NATIVE_TOPS = ("rawclip", "resources")  # the helper programs beside src/
NATIVE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".inc")
WEB_SUFFIXES = (".ts", ".tsx", ".js", ".jsx", ".mjs")
WEB_RESOLVE = ("", ".ts", ".tsx", ".js", ".jsx", ".mjs", "/index.ts", "/index.tsx", "/index.js")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# `import x from "m"`, `export {x} from "m"`, `import "m"` and `import("m")`; the `from` of an import
# spread over several lines stands on the line that names the module.
IMPORTS = (
    re.compile(r'\bfrom\s*["\']([^"\']+)["\']'),
    re.compile(r'^\s*import\s*["\']([^"\']+)["\']'),
    re.compile(r'\bimport\s*\(\s*["\']([^"\']+)["\']\s*\)'),
)


def walk(top, suffixes):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if d != "node_modules" and not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(suffixes):
                yield os.path.join(dirpath, name)


def native_module(root, path):
    rel = os.path.relpath(path, root).split(os.sep)
    if len(rel) >= 3 and rel[0] == "src":
        return "src/" + rel[1]
    if len(rel) >= 2 and rel[0] in NATIVE_TOPS:
        return rel[0]
    return None


def native_edges(root):
    """(from module, to module) -> [file:line, ...] for every include that crosses modules."""
    edges = defaultdict(list)
    tops = [os.path.join(root, "src")] + [os.path.join(root, t) for t in NATIVE_TOPS]
    for top in tops:
        for path in walk(top, NATIVE_SUFFIXES):
            here = native_module(root, path)
            if here is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    # The compiler looks beside the file first, then in src/ and the project root.
                    for base in (os.path.dirname(path), os.path.join(root, "src"), root):
                        target = os.path.normpath(os.path.join(base, m.group(1)))
                        if os.path.isfile(target):
                            break
                    else:
                        continue  # a generated or system header: no module of ours
                    there = native_module(root, target)
                    if there is not None and there != here:
                        edges[(here, there)].append(f"{os.path.relpath(path, root)}:{number}")
    return edges


def web_module(src, path):
    rel = os.path.relpath(path, src).split(os.sep)
    if len(rel) == 1:
        return "web/src"
    if rel[0] == "areas" and len(rel) >= 3:
        return "web/src/areas/" + rel[1]
    return "web/src/" + rel[0]


def is_test(path):
    return ".test." in os.path.basename(path)


def web_edges(root):
    edges = defaultdict(list)
    src = os.path.join(root, "web", "src")
    for path in walk(src, WEB_SUFFIXES):
        if is_test(path):
            continue
        here = web_module(src, path)
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for pattern in IMPORTS:
                    for m in pattern.finditer(line):
                        spec = m.group(1)
                        if not spec.startswith("."):
                            continue  # a package, not one of our modules
                        base = os.path.normpath(os.path.join(os.path.dirname(path), spec))
                        target = next((base + s for s in WEB_RESOLVE if os.path.isfile(base + s)), None)
                        if target is None or not target.startswith(src + os.sep) or is_test(target):
                            continue
                        there = web_module(src, target)
                        if there != here:
                            edges[(here, there)].append(f"{os.path.relpath(path, root)}:{number}")
    return edges


def groups(graph):
    """The strongly connected groups of more than one module (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def shortest_circle(graph, group):
    """The shortest circle inside the group, led by its first module in order."""
    members = set(group)
    best = None
    for start in group:
        came_from = {start: None}
        queue = deque([start])
        while queue:
            node = queue.popleft()
            if start in graph[node] and node in came_from and (node != start):
                path = [node]
                while came_from[path[-1]] is not None:
                    path.append(came_from[path[-1]])
                circle = list(reversed(path)) + [start]
                if best is None or len(circle) < len(best):
                    best = circle
                break
            for child in sorted(graph[node]):
                if child in members and child not in came_from:
                    came_from[child] = node
                    queue.append(child)
    return best


def report(side, edges):
    graph = defaultdict(set)
    for (a, b) in edges:
        graph[a].add(b)
        graph[b]
    found = groups(graph)
    if not found:
        print(f"{side}: {len(graph)} modules, no circle")
        return True
    for group in found:
        circle = shortest_circle(graph, group)
        print(f"{side}: circle between modules: {' -> '.join(circle)}")
        if len(group) > len(circle) - 1:
            print(f"  (these modules all reach each other: {', '.join(group)})")
            pairs = [f"{a} <-> {b}" for a in group for b in group if a < b and b in graph[a] and a in graph[b]]
            if pairs:
                print(f"  (two-way pairs among them: {', '.join(pairs)})")
        for a, b in zip(circle, circle[1:]):
            print(f"  {a} -> {b}:")
            for where in edges[(a, b)]:
                print(f"    {where}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", action="store_true", help="the native modules only")
    parser.add_argument("--web", action="store_true", help="the page's modules only")
    parser.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    # Paths are compared whole: a relative root would leave every import outside the page's folder.
    args.root = os.path.abspath(args.root)
    both = not args.native and not args.web
    ok = True
    if args.native or both:
        ok &= report("native", native_edges(args.root))
    if args.web or both:
        ok &= report("web", web_edges(args.root))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
