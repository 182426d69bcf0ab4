#!/usr/bin/python3
# Writes a skinned COLLADA file: pycollada writes a grid of quads (two
# triangles each) and a chain of JOINT nodes named on the command line; the
# skin controller, which this pycollada cannot write, is added as text; the
# file is then read back with pycollada, which must accept the skin. Prints
# "points <n> triangles <n>" and, per position, the joint of its heaviest
# influence as pycollada reads it. The material names the texture file
# wood.png beside the file.
#   dae_skinned_fixture.py <out.dae> <grid size> <influences> <joint>...
import sys

import numpy
import collada
from collada import geometry, material, scene, source

path, size, influences, joints = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
mesh = collada.Collada()

image = material.CImage("wood-image", "wood.png")
surface = material.Surface("wood-surface", image)
sampler = material.Sampler2D("wood-sampler", surface)
effect = material.Effect("skin-fx", [surface, sampler], "phong", diffuse=material.Map(sampler, "UVSET0"))
mat = material.Material("skin", "skin", effect)
mesh.images.append(image)
mesh.effects.append(effect)
mesh.materials.append(mat)

positions = []
for j in range(size + 1):
    for i in range(size + 1):
        positions += [i * 0.1, 0.0, j * 0.1]
indices = []
for j in range(size):
    for i in range(size):
        a = j * (size + 1) + i
        indices += [a, a + 1, a + size + 2, a, a + size + 2, a + size + 1]
geom = geometry.Geometry(mesh, "grid", "grid", [source.FloatSource("grid-pos", numpy.array(positions), ("X", "Y", "Z"))])
inputs = source.InputList()
inputs.addInput(0, "VERTEX", "#grid-pos")
geom.primitives.append(geom.createTriangleSet(numpy.array(indices), inputs, "skin"))
mesh.geometries.append(geom)

nodes = []
for name in reversed(joints):
    nodes.append(scene.Node(name, children=nodes[-1:], transforms=[scene.MatrixTransform(numpy.identity(4).flatten())]))
body = scene.Node("body", children=[scene.GeometryNode(geom, [scene.MaterialNode("skin", mat, inputs=[])])])
visual = scene.Scene("scene", [nodes[-1], body])
mesh.scenes.append(visual)
mesh.scene = visual
for node in nodes:
    node.save()
    node.xmlnode.set("type", "JOINT")
mesh.write(path)

count = (size + 1) * (size + 1)
weights, vcounts, pairs = [], [], []
for v in range(count):
    n = 1 + v % influences
    vcounts.append(n)
    for k in range(n):
        pairs += [(v + k) % len(joints), len(weights)]
        weights.append(0.1 + ((v * 7 + k * 3) % 10) / 10.0)
identity = " ".join(["1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"] * len(joints))
controller = f"""<library_controllers><controller id="grid-skin"><skin source="#grid">
<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>
<source id="grid-joints"><Name_array id="grid-joints-array" count="{len(joints)}">{" ".join(joints)}</Name_array>
<technique_common><accessor source="#grid-joints-array" count="{len(joints)}"><param name="JOINT" type="name"/></accessor></technique_common></source>
<source id="grid-binds"><float_array id="grid-binds-array" count="{16 * len(joints)}">{identity}</float_array>
<technique_common><accessor source="#grid-binds-array" count="{len(joints)}" stride="16"><param name="TRANSFORM" type="float4x4"/></accessor></technique_common></source>
<source id="grid-weights"><float_array id="grid-weights-array" count="{len(weights)}">{" ".join("%g" % w for w in weights)}</float_array>
<technique_common><accessor source="#grid-weights-array" count="{len(weights)}"><param name="WEIGHT" type="float"/></accessor></technique_common></source>
<joints><input semantic="JOINT" source="#grid-joints"/><input semantic="INV_BIND_MATRIX" source="#grid-binds"/></joints>
<vertex_weights count="{count}"><input semantic="JOINT" source="#grid-joints" offset="0"/><input semantic="WEIGHT" source="#grid-weights" offset="1"/>
<vcount>{" ".join(map(str, vcounts))}</vcount><v>{" ".join(map(str, pairs))}</v></vertex_weights></skin></controller></library_controllers>
"""
text = open(path).read()
text = text.replace("<library_visual_scenes", controller + "<library_visual_scenes", 1)
text = text.replace('<instance_geometry url="#grid"', '<instance_controller url="#grid-skin"', 1)
text = text.replace("</instance_geometry>", "</instance_controller>", 1)
open(path, "w").write(text)

check = collada.Collada(path)
skin = check.controllers[0]
names = list(skin.weight_joints.data.flatten())
data = skin.weights.data.flatten()
heaviest = []
for joint_index, weight_index in zip(skin.joint_index, skin.weight_index):
    best = max(range(len(joint_index)), key=lambda k: (data[weight_index[k]], -k))
    heaviest.append(names[joint_index[best]])
triangles = check.geometries[0].primitives[0]
print("points %d triangles %d" % (len(set(map(tuple, triangles.vertex.tolist()))), len(triangles)))
print(" ".join(heaviest))
