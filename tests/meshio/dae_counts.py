#!/usr/bin/python3
# Prints "points <n> triangles <n>" of a COLLADA file as pycollada reads
# it: triangles of every geometry instance of the scene, and points as the
# distinct positions of each instance, summed over the instances.
import sys

import collada

document = collada.Collada(sys.argv[1])
points = triangles = 0
for bound in document.scene.objects("geometry"):
    positions = set()
    for primitive in bound.primitives():
        triangle_set = primitive.triangleset() if hasattr(primitive, "triangleset") else primitive
        triangles += len(triangle_set)
        positions.update(map(tuple, triangle_set.vertex[triangle_set.vertex_index].reshape(-1, 3).tolist()))
    points += len(positions)
print("points %d triangles %d" % (points, triangles))
