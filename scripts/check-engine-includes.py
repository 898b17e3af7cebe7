#!/usr/bin/env python3
"""Fails when the engine's include graph has a circle or an arrow back up.

    scripts/check-engine-includes.py [ENGINE-FOLDER]

The engine's rooms stand in ROOMS from the lowest to the highest; a file may
include files of its own room and of rooms below it, never of a room above or of
another room on its own floor, and no chain of includes may come back to the unit
(a header with its source) it started from. A room's sub-folders are the room
(platform/posix/ is the platform's). docs/architecture.md
draws the same map: change both together.
"""
import os
import re
import sys

# Lowest first. "." is the engine's own folder: the entry that names every kind.
ROOMS = ["base", "platform", "pcfile", "core", "sqlite", "postgresql", "."]
# Rooms on one floor may not include each other: each kind of system stands alone.
FLOOR = {"base": 0, "platform": 1, "pcfile": 2, "core": 3, "sqlite": 4, "postgresql": 4, ".": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/([^"]+)"', re.M)


def room_of(path):
    """A file's room is its first folder: platform/posix/ is the platform's room,
    the half of each of its services for one operating system."""
    folder = os.path.dirname(path)
    return folder.split(os.sep)[0] if folder else "."


def read_graph(engine):
    graph = {}
    for top, _, files in os.walk(engine):
        for name in files:
            if not name.endswith((".h", ".cc", ".inc")):
                continue
            path = os.path.relpath(os.path.join(top, name), engine)
            with open(os.path.join(engine, path), encoding="utf-8") as f:
                graph[path] = sorted(set(INCLUDE.findall(f.read())))
    return graph


def back_edges(graph):
    faults = []
    for source, targets in sorted(graph.items()):
        if room_of(source) not in FLOOR:
            faults.append("%s is in no room of the map" % source)
        for target in targets:
            if target not in graph:
                faults.append("%s includes %s, which is no file of the engine" % (source, target))
                continue
            a, b = room_of(source), room_of(target)
            if a in FLOOR and b in FLOOR and a != b and FLOOR[b] >= FLOOR[a]:
                faults.append("%s (%s) includes %s (%s), a room not below it" % (source, a, target, b))
    return faults


def units(graph):
    """The graph of units: a header and its source are one unit (profiles.h and
    profiles.cc), so that two units that include each other's headers close a circle."""
    unit_graph = {}
    for source, targets in graph.items():
        unit = os.path.splitext(source)[0]
        edges = unit_graph.setdefault(unit, set())
        for target in targets:
            if target in graph and os.path.splitext(target)[0] != unit:
                edges.add(os.path.splitext(target)[0])
    return {unit: sorted(edges) for unit, edges in unit_graph.items()}


def circles(graph):
    faults, state = [], {}

    def visit(node, trail):
        state[node] = "open"
        for target in graph.get(node, []):
            if state.get(target) == "open":
                faults.append("circle: " + " -> ".join(trail[trail.index(target):] + [target]))
            elif target in graph and target not in state:
                visit(target, trail + [target])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return faults


def main():
    engine = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "lspx", "engine")
    graph = read_graph(engine)
    faults = back_edges(graph) + circles(units(graph))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("The engine's %d files include only their own room and rooms below, "
          "with no circle." % len(graph))
    return 0


if __name__ == "__main__":
    sys.exit(main())
