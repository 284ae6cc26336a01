#!/usr/bin/env python3
"""check-include-cycles.py [FOLDER ...]: fails when the modules under FOLDER (codec/ unless told)
include each other in a circle, and names each circle with the include lines that close it.

A module is a header and its source counted as one (codec/encoder/enc_context.h and .cpp), so a
circle is also found where only the sources call each other back: a.cpp includes b.h and b.cpp
includes a.h. Quoted includes are read from the top of the tree ("codec/...") or, failing that,
from the including file's own folder; system headers and files outside the folders are left out.
"""

import collections
import os
import re
import sys

# Includes that close a circle not broken yet, as (module, included module); each is left out of
# the graph. An entry that no longer closes a circle fails the check, so the list only shrinks.
KNOWN = []

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def module_of(path):
    return os.path.splitext(os.path.normpath(path))[0]


def read_graph(top, folders):
    """module -> {included module: (file, line, text) of the first include that makes the edge}"""
    files = []
    for folder in folders:
        for d, dirs, names in os.walk(os.path.join(top, folder)):
            dirs.sort()
            files += [os.path.join(d, n) for n in sorted(names) if n.endswith(SOURCE_ENDINGS)]
    known = {os.path.relpath(f, top) for f in files}
    graph = collections.defaultdict(dict)
    for f in files:
        rel = os.path.relpath(f, top)
        here = module_of(rel)
        graph[here]  # a node even when it includes nothing of the folders
        with open(f, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                target = os.path.normpath(name)
                if target not in known:
                    target = os.path.normpath(os.path.join(os.path.dirname(rel), name))
                if target not in known:
                    continue
                there = module_of(target)
                if there != here and there not in graph[here]:
                    graph[here][there] = (rel, number, line.strip())
    return graph


def circles(graph):
    """The strongly connected components of more than one module (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, {})))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def shortest_circle(graph, component):
    """A shortest circle inside the component, as modules from one back to itself: a breadth-first
    search from each of its modules for the way back."""
    inside = set(component)
    best = None
    for start in component:
        previous = {start: None}
        queue = collections.deque([start])
        closing = None
        while queue and closing is None:
            node = queue.popleft()
            for child in sorted(graph[node]):
                if child == start:
                    closing = node
                    break
                if child in inside and child not in previous:
                    previous[child] = node
                    queue.append(child)
        if closing is not None:
            path = [closing]
            while path[-1] != start:
                path.append(previous[path[-1]])
            path = path[::-1] + [start]
            if best is None or len(path) < len(best):
                best = path
    return best


def main(argv):
    top = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    folders = argv[1:] or ["codec"]
    graph = read_graph(top, folders)

    bad = False
    allowed = {}
    for source, target in (edge for edge in KNOWN if edge[0] in graph):
        if target in graph[source]:
            allowed[(source, target)] = graph[source].pop(target)
        else:
            print(f"check-include-cycles: {source} no longer includes {target}: drop it from KNOWN")
            bad = True

    for component in circles(graph):
        bad = True
        best = shortest_circle(graph, component)
        print("check-include-cycles: circle " + " -> ".join(best))
        for a, b in zip(best, best[1:]):
            file, line, text = graph[a][b]
            print(f"  {file}:{line}: {text}")
        if len(component) > len(best) - 1:
            print("  (the circle is part of a knot of " + ", ".join(component) + ")")

    for edge, where in allowed.items():
        graph[edge[0]][edge[1]] = where
        if not any(edge[0] in c and edge[1] in c for c in circles(graph)):
            print(f"check-include-cycles: {where[0]}:{where[1]} no longer closes a circle: "
                  "drop it from KNOWN")
            bad = True
        del graph[edge[0]][edge[1]]

    if bad:
        print("check-include-cycles: modules that include each other in a circle, or a stale entry "
              "of KNOWN (break a circle by moving the shared piece down)", file=sys.stderr)
        return 1
    print("check-include-cycles: no module includes itself through others in " + ", ".join(folders))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
