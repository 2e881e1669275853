#!/usr/bin/python3
"""Writes scenes/cornell_box.vrs and scenes/cornell_box_grey.vrs: the Cornell box of the path
tracer's test fixture (tests/renderer/world/CornellBoxFixture.h) as scene files, with the same
geometry, colours, camera and render settings. Run from the repository root."""

import math
import os

W, H = 1.0, 2.0
SHORT = (0.6, [(-0.0461, 0.5730), (0.5330, 0.7461), (0.7033, 0.1762), (0.1243, 0.0031)])
TALL = (1.2, [(-0.7204, -0.4739), (-0.5240, 0.0906), (0.0496, -0.1089), (-0.1469, -0.6735)])
LIGHT_Y, LIGHT_X, LIGHT_Z = 1.98, (-0.24, 0.23), (-0.22, 0.16)


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


class Mesh:
    def __init__(self):
        self.verts, self.tris = [], []

    # Two triangles whose normal (p1 - p0) x (p2 - p0) points along toward, as the fixture.
    def quad(self, a, b, c, d, toward, material=0):
        n = cross(sub(b, a), sub(c, a))
        if dot(n, toward) < 0:
            b, d = d, b
            n = cross(sub(b, a), sub(c, a))
        length = math.sqrt(dot(n, n))
        n = tuple(x / length for x in n)
        base = len(self.verts)
        for p in (a, b, c, d):
            self.verts.append((p, n))
        self.tris.append(((base, base + 1, base + 2), material))
        self.tris.append(((base, base + 2, base + 3), material))


def num(x):
    s = repr(float(x))
    return s[:-2] if s.endswith('.0') else s


def vec(v):
    return ' '.join(num(x) for x in v)


def box():
    m = Mesh()
    w, h = W, H
    m.quad((-w, 0, -w), (w, 0, -w), (w, 0, w), (-w, 0, w), (0, 1, 0), 0)
    m.quad((-w, h, -w), (w, h, -w), (w, h, w), (-w, h, w), (0, -1, 0), 0)
    m.quad((-w, 0, -w), (w, 0, -w), (w, h, -w), (-w, h, -w), (0, 0, 1), 0)
    m.quad((-w, 0, -w), (-w, 0, w), (-w, h, w), (-w, h, -w), (1, 0, 0), 1)
    m.quad((w, 0, -w), (w, 0, w), (w, h, w), (w, h, -w), (-1, 0, 0), 2)
    return m


def block(height, footprint):
    m = Mesh()
    cx = sum(0.25 * p[0] for p in footprint)
    cz = sum(0.25 * p[1] for p in footprint)
    centre = (cx, 0.5 * height, cz)
    low = [(p[0], 0.0, p[1]) for p in footprint]
    high = [(p[0], height, p[1]) for p in footprint]
    m.quad(high[0], high[1], high[2], high[3], (0, 1, 0))
    m.quad(low[0], low[1], low[2], low[3], (0, -1, 0))
    for i in range(4):
        j = (i + 1) % 4
        mid = (0.5 * (low[i][0] + low[j][0]), 0.5 * height, 0.5 * (low[i][2] + low[j][2]))
        m.quad(low[i], low[j], high[j], high[i], sub(mid, centre))
    return m


def light():
    m = Mesh()
    (x0, x1), (z0, z1), y = LIGHT_X, LIGHT_Z, LIGHT_Y
    m.quad((x0, y, z0), (x1, y, z0), (x1, y, z1), (x0, y, z1), (0, -1, 0))
    return m


def mesh_xml(name, uid, mesh, materials):
    out = ['\t<mesh>', '\t\t<uid>%d</uid>' % uid, '\t\t<name>%s</name>' % name,
           '\t\t<normal_smoothing>false</normal_smoothing>', '\t\t<embedded_2>']
    for m in materials:
        out.append('\t\t\t<used_material_name>%s</used_material_name>' % m)
    for p, n in mesh.verts:
        out.append('\t\t\t<v p="%s" n="%s"/>' % (vec(p), vec(n)))
    for t, k in mesh.tris:
        out.append('\t\t\t<t v="%d %d %d" m="%d"/>' % (t[0], t[1], t[2], k))
    out += ['\t\t</embedded_2>', '\t</mesh>']
    return out


def material_xml(name, uid, albedo, emission=None):
    out = ['\t<material>', '\t\t<uid>%d</uid>' % uid, '\t\t<name>%s</name>' % name,
           '\t\t<diffuse>',
           '\t\t\t<albedo><constant><rgb><rgb>%s</rgb><gamma>1</gamma></rgb></constant></albedo>'
           % vec(albedo)]
    if emission is not None:
        out.append('\t\t\t<base_emission><constant><rgb><rgb>%s</rgb><gamma>1</gamma></rgb>'
                   '</constant></base_emission>' % vec(emission))
    out += ['\t\t</diffuse>', '\t</material>']
    return out


def model_xml(name, uid, geometry_uid, material_uids):
    out = ['\t<model2>', '\t\t<uid>%d</uid>' % uid, '\t\t<name>%s</name>' % name,
           '\t\t<geometry_uid>%d</geometry_uid>' % geometry_uid, '\t\t<pos>0 0 0</pos>',
           '\t\t<materials>']
    out += ['\t\t\t<uid>%d</uid>' % m for m in material_uids]
    out += ['\t\t</materials>', '\t</model2>']
    return out


def scene(grey):
    fov = 19.5
    lens_sensor_dist = 0.5 * 0.036 / math.tan(0.5 * fov * math.pi / 180.0)
    white = (0.5, 0.5, 0.5) if grey else (0.725, 0.71, 0.68)
    left = (0.5, 0.5, 0.5) if grey else (0.63, 0.065, 0.05)
    right = (0.5, 0.5, 0.5) if grey else (0.14, 0.45, 0.091)
    radiance = (10, 10, 10) if grey else (17, 12, 4)
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<!-- The Cornell box%s: a 256 x 256 view into an open box of diffuse walls with two '
           'blocks and a one-sided light under the ceiling. Made by '
           'scripts/make_cornell_box_scenes.py. -->' % (' in grey' if grey else ''),
           '<scene>',
           '\t<renderer_settings>',
           '\t\t<width>256</width>', '\t\t<height>256</height>',
           '\t\t<super_sample_factor>1</super_sample_factor>',
           '\t\t<metropolis>false</metropolis>', '\t\t<bidirectional>false</bidirectional>',
           '\t\t<max_depth>64</max_depth>', '\t\t<vignetting>false</vignetting>',
           '\t\t<splat_filter><fastbox/></splat_filter>',
           '\t</renderer_settings>',
           # The near-pinhole camera lets little power onto the film, so the picture takes its
           # exposure from the image's own luminance.
           '\t<tonemapping><reinhard><pre_scale>1</pre_scale><post_scale>1</post_scale>'
           '</reinhard></tonemapping>',
           '\t<camera>',
           '\t\t<pos>0 1 6.8</pos>', '\t\t<up>0 1 0</up>', '\t\t<forwards>0 0 -1</forwards>',
           '\t\t<aperture_radius>1e-07</aperture_radius>',
           '\t\t<focus_distance>6.8</focus_distance>', '\t\t<sensor_width>0.036</sensor_width>',
           '\t\t<lens_sensor_dist>%s</lens_sensor_dist>' % num(lens_sensor_dist),
           '\t\t<exposure_duration>1</exposure_duration>',
           '\t\t<camera_type>thin-lens-perspective</camera_type>',
           '\t</camera>']
    out += material_xml('white', 101, white)
    out += material_xml('left_wall', 102, left)
    out += material_xml('right_wall', 103, right)
    out += material_xml('light', 104, (0, 0, 0), radiance)
    out += mesh_xml('cornell_box', 201, box(), ['white', 'left_wall', 'right_wall'])
    out += mesh_xml('short_block', 202, block(*SHORT), ['white'])
    out += mesh_xml('tall_block', 203, block(*TALL), ['white'])
    out += mesh_xml('cornell_light', 204, light(), ['light'])
    out += model_xml('cornell_box', 301, 201, [101, 102, 103])
    out += model_xml('short_block', 302, 202, [101])
    out += model_xml('tall_block', 303, 203, [101])
    out += model_xml('cornell_light', 304, 204, [104])
    out.append('</scene>')
    return '\n'.join(out) + '\n'


if __name__ == '__main__':
    for grey, name in ((False, 'cornell_box.vrs'), (True, 'cornell_box_grey.vrs')):
        with open(os.path.join('scenes', name), 'w') as f:
            f.write(scene(grey))
