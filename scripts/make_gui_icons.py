#!/usr/bin/python3
"""Draws the GUI's icons: our own drawings, made with PIL, into qt/resources/.

Every icon is a list of filled shapes on a transparent square, drawn at four times its size and
reduced with a Lanczos filter, so that its edges are smooth. The output is a pure function of
this script and the PIL/zlib versions; the committed PNG files carry their SHA-256 in
qt/gui_icons.sha256.

Now drawn:
  config/themes/<theme>/icons/arrow_down.png, arrow_up.png, arrow_right.png
      the arrows of combo boxes, spin boxes and closed tree branches (12 x 12);
  config/themes/<theme>/icons/check.png
      the tick of a checked check box (12 x 12);
each in the theme's text colour ("default": dark grey on light panels, "dark": light grey);
  icons/paint_bucket.png
      the cursor of the paint-material picker, hot spot (8, 21) (24 x 24);
  icons/spectrum_rgb.png, spectrum_blackbody.png, spectrum_uniform.png, spectrum_peak.png,
  icons/spectrum_regtab.png
      the tabs of the spectrum editor, one per kind of spectrum (16 x 16);
  icons/checkerboard.png
      what a channel's thumbnail shows without a texture image: light and dark grey squares of
      4 pixels (32 x 32);
  icons/shader_20x20.png
      the thumbnail of a channel on its shader: a lit sphere with a brace pair (20 x 20);
  icons/update_dark.png
      the notice over the render view while the display image is made: two arrows chasing each
      other round a circle, dark grey (32 x 32);
  icons/open.png, close.png, render.png, pause.png, stop.png, save.png, options.png, update.png,
  icons/network.png, pick_mat.png, pick_obj.png, new_mat.png, new_med.png,
  icons/local_material_database.png, material_database.png, upload_mat.png,
  icons/assign_material.png, region.png
      the main window's actions in its menus and tool bars (24 x 24);
  config/themes/<theme>/icons/ the same nineteen action icons with pick_pixel.png, in the
      theme's ink, which the main window applies for its theme, and history_arrow_left.png,
      history_arrow_right.png with their _disabled.png forms, the property panel's history
      buttons (16 x 16);
  resources/vestra.png
      the logo the empty main window shows (240 x 96), also the about dialog's on the "dark"
      theme;
  resources/Vestra_500_light_background.png
      the about dialog's logo on other themes, drawn in dark ink (500 x 200);
  icons/vestra_renderer_logo.png
      the program's own icon, shown by its dialogs (64 x 64);
  icons/arrow-down.png, filter_material.png, filter_medium.png, filter_geometry.png,
  icons/magnifier.png, close_x_icon.png, link.png
      the scene-graph panel's menu button and quick filters, the search field's magnifier and
      clear button, and the link field's show-node button (16 x 16; the cross 12 x 12);
  config/themes/<theme>/icons/add_icon.png
      the link field's add button for nodes other than materials and media, which take the
      theme's new_mat.png and new_med.png (24 x 24);
  config/themes/<theme>/link_stripes.png
      the tile behind a scene-graph tree whose filter hides every row, diagonal stripes in the
      theme's panel colours (16 x 16);
  icons/rendering.png, paused.png, stopped.png, success.png, failure.png, queue-current.png
      the render queue's status icons and its marker of the current item (16 x 16);
  icons/arrow-up.png
      the render queue's move-up button, beside its move-down button arrow-down.png (12 x 12);
  icons/rotate.png, pan.png, zoom.png
      the camera movement buttons over the views: a circling arrow, a four-way cross and a
      two-way arrow along the view (12 x 12).

Usage: make_gui_icons.py [--out-dir DIR]   write the icons under DIR (default qt/resources) and,
                                           for the default folder, the checksum file
       make_gui_icons.py --check           draw into a scratch folder and compare with the
                                           committed icons and their checksums
"""

import argparse
import hashlib
import math
import os
import sys
import tempfile

from PIL import Image, ImageDraw

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RESOURCES = os.path.join(ROOT, "qt", "resources")
CHECKSUMS = os.path.join(ROOT, "qt", "gui_icons.sha256")
SUPERSAMPLE = 4

THEME_INK = {
    "default": (64, 64, 64, 255),
    "dark": (210, 210, 210, 255),
}


def draw(size, shapes, ink):
    """shapes: ("polygon", [(x, y), ...]) or ("line", [(x, y), ...], width), in icon pixels."""
    return draw_inked(size, [(shape, ink) for shape in shapes])


def draw_inked(size, inked_shapes):
    """inked_shapes: (shape, ink) pairs, drawn in order, each shape as draw takes it."""
    big = Image.new("RGBA", (size * SUPERSAMPLE, size * SUPERSAMPLE), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    for shape, ink in inked_shapes:
        points = [(x * SUPERSAMPLE, y * SUPERSAMPLE) for x, y in shape[1]]
        if shape[0] == "polygon":
            d.polygon(points, fill=ink)
        else:
            d.line(points, fill=ink, width=int(shape[2] * SUPERSAMPLE), joint="curve")
    return big.resize((size, size), Image.LANCZOS)


def triangle(direction):
    # A triangle 8 pixels wide and 4.5 high, centred in a 12-pixel square.
    tips = {
        "down": [(2, 4), (10, 4), (6, 8.5)],
        "up": [(2, 8), (10, 8), (6, 3.5)],
        "right": [(4, 2), (4, 10), (8.5, 6)],
    }
    return [("polygon", tips[direction])]


TICK = [("line", [(2.5, 6.5), (5, 9), (9.5, 3)], 1.8)]

# The paint-material picker's cursor (24 x 24): a tipped bucket pouring paint, whose drip ends at
# the cursor's hot spot (8, 21). White with black outlines, so that it shows on any image.
CURSOR_OUTLINE = (0, 0, 0, 255)
CURSOR_BODY = (255, 255, 255, 255)
CURSOR_PAINT = (40, 120, 220, 255)
BUCKET = [(9, 9), (15, 3), (22, 10), (16, 16)]
HANDLE = [(12, 6), (13, 1.5), (19.5, 2.5), (18.5, 6.5)]
PAINT = [(8.5, 8.5), (11.5, 11.5), (9.8, 14), (9, 18.5), (8, 21), (7, 18.5), (6.2, 14),
         (6.6, 10.5)]


def closed(points):
    return points + points[:1]


def paint_bucket():
    return draw_inked(24, [
        (("line", HANDLE, 1.5), CURSOR_OUTLINE),
        (("polygon", BUCKET), CURSOR_BODY),
        (("line", closed(BUCKET), 1.5), CURSOR_OUTLINE),
        (("polygon", PAINT), CURSOR_PAINT),
        (("line", closed(PAINT), 1.2), CURSOR_OUTLINE),
    ])


# The spectrum editor's tabs (16 x 16): a small plot of each kind of spectrum over a base line,
# except RGB, three overlapping discs.
SPECTRUM_AXIS = (120, 120, 120, 255)
SPECTRUM_CURVE = (230, 60, 60, 255)


def disc(cx, cy, r, steps=24):
    return [(cx + r * math.cos(2 * math.pi * k / steps), cy + r * math.sin(2 * math.pi * k / steps))
            for k in range(steps)]


def spectrum_plot(curve_shapes):
    axis = [(("line", [(1.5, 14.5), (14.5, 14.5)], 1.0), SPECTRUM_AXIS)]
    return draw_inked(16, axis + [(shape, SPECTRUM_CURVE) for shape in curve_shapes])


def spectrum_icons():
    rgb = draw_inked(16, [
        (("polygon", disc(8, 5.5, 4)), (220, 50, 50, 200)),
        (("polygon", disc(5.5, 10, 4)), (50, 190, 60, 200)),
        (("polygon", disc(10.5, 10, 4)), (60, 90, 230, 200)),
    ])
    # Planck's law at a few thousand kelvin: a steep rise, a peak left of centre, a long tail.
    planck = [(1.5 + 13 * t, 13.5 - 11 * (math.e * (4 * t) * math.exp(-4 * t)) ** 2)
              for t in [k / 20 for k in range(21)]]
    blackbody = draw_inked(16, [(("line", planck, 1.4), (240, 150, 40, 255)),
                                (("line", [(1.5, 14.5), (14.5, 14.5)], 1.0), SPECTRUM_AXIS)])
    uniform = spectrum_plot([("line", [(1.5, 7), (14.5, 7)], 1.4)])
    peak = spectrum_plot([("line", [(1.5, 12), (5.5, 12), (5.5, 3.5), (10.5, 3.5), (10.5, 12),
                                    (14.5, 12)], 1.4)])
    bars = [("polygon", [(x, 14), (x + 2, 14), (x + 2, 14 - h), (x, 14 - h)])
            for x, h in ((2, 5), (5, 9), (8, 11), (11, 7))]
    regtab = spectrum_plot(bars)
    return {"icons/spectrum_rgb.png": rgb, "icons/spectrum_blackbody.png": blackbody,
            "icons/spectrum_uniform.png": uniform, "icons/spectrum_peak.png": peak,
            "icons/spectrum_regtab.png": regtab}


CHECKER_LIGHT = (204, 204, 204, 255)
CHECKER_DARK = (153, 153, 153, 255)


def checkerboard(size=32, square=4):
    image = Image.new("RGBA", (size, size))
    for y in range(size):
        for x in range(size):
            dark = (x // square + y // square) % 2
            image.putpixel((x, y), CHECKER_DARK if dark else CHECKER_LIGHT)
    return image


def shader_icon():
    # A sphere lit from the upper left, shaded per pixel, under two braces in white.
    size = 20
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    light = (-0.5, -0.6, 0.62)
    norm = math.sqrt(sum(c * c for c in light))
    light = tuple(c / norm for c in light)
    for y in range(size):
        for x in range(size):
            nx = (x + 0.5 - size / 2) / 9.0
            ny = (y + 0.5 - size / 2) / 9.0
            r2 = nx * nx + ny * ny
            if r2 >= 1.0:
                continue
            nz = math.sqrt(1.0 - r2)
            lit = max(0.0, nx * light[0] + ny * light[1] + nz * light[2])
            shade = 0.2 + 0.8 * lit
            image.putpixel((x, y), (int(70 * shade), int(120 * shade), int(220 * shade), 255))
    braces = draw_inked(size, [
        (("line", [(8, 5), (6.5, 6), (6.5, 9), (5, 10), (6.5, 11), (6.5, 14), (8, 15)], 1.2),
         (255, 255, 255, 255)),
        (("line", [(12, 5), (13.5, 6), (13.5, 9), (15, 10), (13.5, 11), (13.5, 14), (12, 15)],
          1.2), (255, 255, 255, 255)),
    ])
    return Image.alpha_composite(image, braces)


# The updating-image notice (32 x 32): two arcs of a circle, each ending in an arrow head that
# points along the circle, so that together they turn clockwise.
UPDATE_INK = (70, 70, 70, 255)


def update_arrows():
    cx, cy, r = 16, 16, 10
    shapes = []
    for start in (200, 20):
        arc = [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a)))
               for a in range(start, start + 131, 10)]
        shapes.append(("line", arc, 2.6))
        # The head at the arc's end: a triangle along the clockwise tangent.
        end = math.radians(start + 140)
        tip = (cx + r * math.cos(end), cy + r * math.sin(end))
        base = math.radians(start + 122)
        inner = (cx + (r - 4.5) * math.cos(base), cy + (r - 4.5) * math.sin(base))
        outer = (cx + (r + 4.5) * math.cos(base), cy + (r + 4.5) * math.sin(base))
        shapes.append(("polygon", [inner, outer, tip]))
    return draw(32, shapes, UPDATE_INK)


# The main window's actions (24 x 24): plain shapes in a few inks, legible on light and dark
# tool bars alike.
ACTION_INK = (90, 90, 96, 255)
ACTION_ACCENT = (40, 120, 220, 255)
ACTION_GO = (60, 170, 80, 255)
ACTION_STOP = (210, 60, 50, 255)


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def ring(cx, cy, r, width, ink, steps=32):
    return (("line", closed(disc(cx, cy, r, steps)), width), ink)


def cylinder(cx, top, bottom, rx, ink):
    """A database drum: a box with an elliptic top and bottom."""
    ellipse_top = [(cx + rx * math.cos(2 * math.pi * k / 24), top + 2.2 * math.sin(2 * math.pi * k / 24))
                   for k in range(24)]
    ellipse_bottom = [(cx + rx * math.cos(math.pi * k / 12), bottom + 2.2 * math.sin(math.pi * k / 12))
                      for k in range(13)]
    return [(("polygon", rect(cx - rx, top, cx + rx, bottom)), ink),
            (("polygon", ellipse_bottom), ink),
            (("polygon", ellipse_top), (170, 170, 176, 255)),
            (("line", closed(ellipse_top), 1.0), ink)]


def plus(cx, cy, r, ink):
    return [(("line", [(cx - r, cy), (cx + r, cy)], 1.8), ink), (("line", [(cx, cy - r), (cx, cy + r)], 1.8), ink)]


def gear(cx, cy, ink=ACTION_INK):
    teeth = []
    for k in range(16):
        a = 2 * math.pi * k / 16
        r = 9 if k % 2 == 0 else 6.5
        teeth.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return [(("polygon", teeth), ink), (("polygon", disc(cx, cy, 3)), (0, 0, 0, 0))]


def action_icons(ink=ACTION_INK):
    arrows = [(("line", [(cx + 8 * math.cos(math.radians(a)), cy + 8 * math.sin(math.radians(a)))
                         for a in range(start, start + 131, 10)], 2.2), ACTION_ACCENT)
              for cx, cy, start in ((12, 12, 200), (12, 12, 20))]
    for start in (200, 20):
        end, base = math.radians(start + 140), math.radians(start + 122)
        arrows.append((("polygon", [(12 + 4.5 * math.cos(base), 12 + 4.5 * math.sin(base)),
                                    (12 + 11.5 * math.cos(base), 12 + 11.5 * math.sin(base)),
                                    (12 + 8 * math.cos(end), 12 + 8 * math.sin(end))]), ACTION_ACCENT))
    sphere = [(("polygon", disc(10, 13, 7)), ACTION_ACCENT), (("polygon", disc(8, 11, 2.2)), (200, 225, 255, 255))]
    drop = [(("polygon", [(10, 4), (15, 12), (15.5, 15), (13, 19), (10, 20), (7, 19), (4.5, 15), (5, 12)]),
             (120, 170, 230, 200))]
    dropper = [(("line", [(5, 19), (14, 10)], 2.4), ink), (("polygon", rect(13, 6, 18, 11)), ink),
               (("line", [(16, 8), (20, 4)], 3.0), ink), (("polygon", disc(4.5, 19.5, 1.6)), ACTION_ACCENT)]
    out = {
        "icons/open.png": draw_inked(24, [(("polygon", [(2, 6), (9, 6), (11, 8), (22, 8), (22, 20), (2, 20)]), (230, 180, 60, 255)),
                                          (("polygon", [(5, 11), (24, 11), (21, 20), (2, 20)]), (245, 205, 95, 255))]),
        "icons/close.png": draw_inked(24, [(("line", [(6, 6), (18, 18)], 2.6), ink),
                                           (("line", [(18, 6), (6, 18)], 2.6), ink)]),
        "icons/render.png": draw_inked(24, [(("polygon", [(7, 4), (20, 12), (7, 20)]), ACTION_GO)]),
        "icons/pause.png": draw_inked(24, [(("polygon", rect(6, 5, 10, 19)), ink),
                                           (("polygon", rect(14, 5, 18, 19)), ink)]),
        "icons/stop.png": draw_inked(24, [(("polygon", rect(6, 6, 18, 18)), ACTION_STOP)]),
        "icons/save.png": draw_inked(24, [(("polygon", [(3, 3), (18, 3), (21, 6), (21, 21), (3, 21)]), ACTION_ACCENT),
                                          (("polygon", rect(7, 3, 16, 9)), (225, 230, 240, 255)),
                                          (("polygon", rect(6, 13, 18, 21)), (245, 245, 248, 255))]),
        "icons/options.png": draw_inked(24, gear(12, 12, ink)),
        "icons/update.png": draw_inked(24, arrows),
        "icons/network.png": draw_inked(24, [(("line", [(12, 6), (5, 18)], 1.6), ink),
                                             (("line", [(12, 6), (19, 18)], 1.6), ink),
                                             (("line", [(5, 18), (19, 18)], 1.6), ink),
                                             (("polygon", disc(12, 6, 3)), ACTION_ACCENT),
                                             (("polygon", disc(5, 18, 3)), ACTION_ACCENT),
                                             (("polygon", disc(19, 18, 3)), ACTION_ACCENT)]),
        "icons/pick_mat.png": draw_inked(24, dropper),
        "icons/pick_obj.png": draw_inked(24, [(("polygon", [(6, 3), (18, 14), (12.5, 14.5), (15.5, 21), (13, 22),
                                                            (10, 15.5), (6, 19)]), ink)]),
        "icons/new_mat.png": draw_inked(24, sphere + plus(19, 5, 3.5, ACTION_GO)),
        "icons/new_med.png": draw_inked(24, drop + plus(19, 5, 3.5, ACTION_GO)),
        "icons/local_material_database.png": draw_inked(24, cylinder(12, 6, 18, 7, ink)),
        "icons/material_database.png": draw_inked(24, cylinder(10, 6, 18, 7, ink)
                                                  + [ring(18, 17, 4.5, 1.4, ACTION_ACCENT),
                                                     (("line", [(13.5, 17), (22.5, 17)], 1.0), ACTION_ACCENT),
                                                     (("line", [(18, 12.5), (18, 21.5)], 1.0), ACTION_ACCENT)]),
        "icons/upload_mat.png": draw_inked(24, [(("polygon", [(12, 3), (19, 10), (14.5, 10), (14.5, 16), (9.5, 16),
                                                              (9.5, 10), (5, 10)]), ACTION_ACCENT),
                                                (("line", [(4, 17), (4, 21), (20, 21), (20, 17)], 1.8), ink)]),
        "icons/assign_material.png": draw_inked(24, [(("polygon", [(5, 10), (12, 4), (19, 11), (12, 17)]), ink),
                                                     (("polygon", [(4.5, 10.5), (7.5, 13.5), (6, 16), (5, 20), (3.5, 16),
                                                                   (3, 12.5)]), ACTION_ACCENT)]),
        "icons/region.png": draw_inked(24, [(("line", [(x, 4), (x + 2.5, 4)], 1.6), ink) for x in range(3, 21, 4)]
                                       + [(("line", [(x, 20), (x + 2.5, 20)], 1.6), ink) for x in range(3, 21, 4)]
                                       + [(("line", [(3, y), (3, y + 2.5)], 1.6), ink) for y in range(4, 20, 4)]
                                       + [(("line", [(21, y), (21, y + 2.5)], 1.6), ink) for y in range(4, 20, 4)]),
    }
    return out


# The pixel-information picker (24 x 24): a magnifier over a grid of pixels, one lit.
def pick_pixel(ink):
    cells = []
    for row in range(3):
        for col in range(3):
            x, y = 2 + col * 4, 2 + row * 4
            fill = ACTION_ACCENT if (row, col) == (1, 1) else ink
            cells.append((("polygon", rect(x, y, x + 3, y + 3)), fill))
    return draw_inked(24, cells + [ring(15, 15, 5, 2.0, ink),
                                   (("line", [(18.5, 18.5), (22, 22)], 3.0), ink)])


# The property panel's history buttons (16 x 16): an arrow head and shaft; the disabled forms are
# the same arrow, faint.
def history_arrow(direction, ink):
    points = [(2, 8), (8, 2.5), (8, 5.5), (14, 5.5), (14, 10.5), (8, 10.5), (8, 13.5)]
    if direction == "right":
        points = [(16 - x, y) for x, y in points]
    return draw(16, [("polygon", points)], ink)


def faint(ink):
    return ink[:3] + (90,)


def theme_icons(theme, ink):
    folder = "config/themes/%s/" % theme
    out = {folder + rel: image for rel, image in action_icons(ink).items()}
    out[folder + "icons/pick_pixel.png"] = pick_pixel(ink)
    for direction in ("left", "right"):
        out[folder + "icons/history_arrow_%s.png" % direction] = history_arrow(direction, ink)
        out[folder + "icons/history_arrow_%s_disabled.png" % direction] = \
            history_arrow(direction, faint(ink))
    return out


# The logo (240 x 96): a prism splitting a white ray into the colours of the spectrum, beside a
# stylised V of two bars.
def logo():
    ray = [(("line", [(4, 56), (58, 48)], 3.0), (235, 235, 235, 255))]
    prism = [(("polygon", [(58, 22), (86, 74), (30, 74)]), (120, 150, 190, 200)),
             (("line", closed([(58, 22), (86, 74), (30, 74)]), 2.0), (220, 225, 235, 255))]
    spectrum = []
    colours = [(230, 50, 50), (240, 140, 40), (240, 220, 60), (70, 190, 80), (60, 120, 230),
               (130, 70, 200)]
    for k, rgb in enumerate(colours):
        spectrum.append((("polygon", [(70, 46 + k * 1.2), (150, 30 + k * 8), (150, 37 + k * 8),
                                      (70, 47.2 + k * 1.2)]), rgb + (255,)))
    vee = [(("polygon", [(160, 24), (172, 24), (194, 74), (184, 74)]), (235, 235, 235, 255)),
           (("polygon", [(228, 24), (216, 24), (194, 74), (204, 74)]), (235, 235, 235, 255))]
    big = Image.new("RGBA", (240 * SUPERSAMPLE, 96 * SUPERSAMPLE), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    for shape, ink in ray + prism + spectrum + vee:
        points = [(x * SUPERSAMPLE, y * SUPERSAMPLE) for x, y in shape[1]]
        if shape[0] == "polygon":
            d.polygon(points, fill=ink)
        else:
            d.line(points, fill=ink, width=int(shape[2] * SUPERSAMPLE), joint="curve")
    return big.resize((240, 96), Image.LANCZOS)


# The about dialog's logo for light backgrounds (500 x 200): the logo's drawing with dark ink for
# the ray, the prism's edge and the V.
def light_background_logo():
    image = logo().resize((500, 200), Image.LANCZOS)
    pixels = image.load()
    for y in range(image.size[1]):
        for x in range(image.size[0]):
            r, g, b, a = pixels[x, y]
            # The near-white parts of the drawing become a dark slate of the same coverage.
            if r > 200 and g > 200 and b > 200:
                pixels[x, y] = (40, 44, 52, a)
    return image


# The program's icon (64 x 64): the prism and its spectrum on a dark rounded square.
def program_icon():
    square = [(("polygon", [(6, 2), (58, 2), (62, 6), (62, 58), (58, 62), (6, 62), (2, 58),
                            (2, 6)]), (40, 44, 52, 255))]
    prism = [(("polygon", [(26, 14), (42, 46), (10, 46)]), (120, 150, 190, 255))]
    spectrum = [(("polygon", [(32, 30 + k), (58, 20 + k * 6), (58, 25 + k * 6), (32, 31 + k)]),
                 rgb + (255,))
                for k, rgb in enumerate([(230, 50, 50), (240, 200, 50), (70, 190, 80),
                                         (60, 120, 230)])]
    ray = [(("line", [(4, 34), (26, 30)], 2.0), (235, 235, 235, 255))]
    return draw_inked(64, square + ray + prism + spectrum)


# The scene-graph panel, its search field and the link field.
PANEL_MATERIAL = [(("polygon", disc(8, 8, 6)), ACTION_ACCENT), (("polygon", disc(6.3, 6.3, 1.8)), (200, 225, 255, 255))]
PANEL_MEDIUM = [(("polygon", [(8, 1.5), (12.5, 8), (13, 10.5), (11, 13.8), (8, 14.8), (5, 13.8), (3, 10.5), (3.5, 8)]),
                 (90, 150, 225, 230))]
# A cube seen from above one corner: top, left and right faces in three shades.
PANEL_GEOMETRY = [(("polygon", [(8, 1.5), (14, 4.5), (8, 7.5), (2, 4.5)]), (170, 170, 178, 255)),
                  (("polygon", [(2, 4.5), (8, 7.5), (8, 14.5), (2, 11.5)]), (120, 120, 128, 255)),
                  (("polygon", [(14, 4.5), (14, 11.5), (8, 14.5), (8, 7.5)]), ACTION_INK)]
STRIPE_INKS = {
    "default": ((222, 222, 222, 255), (204, 204, 204, 255)),
    "dark": ((38, 38, 38, 255), (56, 56, 56, 255)),
}


def stripes(background, stripe):
    """A 16-pixel tile of 45-degree stripes that meet their neighbours across every edge."""
    big = Image.new("RGBA", (16 * SUPERSAMPLE, 16 * SUPERSAMPLE), background)
    d = ImageDraw.Draw(big)
    for offset in (-16, 0, 16):
        # A band 4 pixels wide along x + y = offset + 8, drawn into the neighbouring tiles too.
        band = [(offset, 0), (offset + 5.5, 0), (offset + 21.5, 16), (offset + 16, 16)]
        d.polygon([(x * SUPERSAMPLE, y * SUPERSAMPLE) for x, y in band], fill=stripe)
    return big.resize((16, 16), Image.LANCZOS)


def panel_icons():
    links = [ring(5.5, 10.5, 3.3, 1.8, ACTION_INK), ring(10.5, 5.5, 3.3, 1.8, ACTION_INK),
             (("line", [(6, 10), (10, 6)], 1.8), ACTION_ACCENT)]
    out = {
        "icons/arrow-down.png": draw(12, triangle("down"), ACTION_INK),
        "icons/filter_material.png": draw_inked(16, PANEL_MATERIAL),
        "icons/filter_medium.png": draw_inked(16, PANEL_MEDIUM),
        "icons/filter_geometry.png": draw_inked(16, PANEL_GEOMETRY),
        "icons/magnifier.png": draw_inked(16, [ring(6.5, 6.5, 4.5, 1.8, ACTION_INK),
                                               (("line", [(10, 10), (14.5, 14.5)], 2.6), ACTION_INK)]),
        "icons/close_x_icon.png": draw(12, [("line", [(3, 3), (9, 9)], 1.8), ("line", [(9, 3), (3, 9)], 1.8)],
                                       ACTION_INK),
        "icons/link.png": draw_inked(16, links),
    }
    for theme, ink in sorted(THEME_INK.items()):
        folder = "config/themes/%s/" % theme
        out[folder + "icons/add_icon.png"] = draw_inked(24, [ring(12, 12, 8, 1.6, ink)] + plus(12, 12, 4.5, ACTION_GO))
        out[folder + "link_stripes.png"] = stripes(*STRIPE_INKS[theme])
    return out


PAUSE_INK = (230, 160, 40, 255)
WHITE = (255, 255, 255, 255)


def queue_icons():
    return {
        "icons/rendering.png": draw_inked(16, [(("polygon", [(4, 2.5), (13.5, 8), (4, 13.5)]), ACTION_GO)]),
        "icons/paused.png": draw_inked(16, [(("polygon", rect(3.5, 3, 6.5, 13)), PAUSE_INK),
                                            (("polygon", rect(9.5, 3, 12.5, 13)), PAUSE_INK)]),
        "icons/stopped.png": draw_inked(16, [(("polygon", rect(3.5, 3.5, 12.5, 12.5)), ACTION_STOP)]),
        "icons/success.png": draw_inked(16, [(("polygon", disc(8, 8, 7)), ACTION_GO),
                                             (("line", [(4.5, 8.5), (7, 11), (11.5, 5)], 1.8), WHITE)]),
        "icons/failure.png": draw_inked(16, [(("polygon", disc(8, 8, 7)), ACTION_STOP),
                                             (("line", [(5, 5), (11, 11)], 1.8), WHITE),
                                             (("line", [(11, 5), (5, 11)], 1.8), WHITE)]),
        "icons/queue-current.png": draw_inked(16, [(("polygon", [(2, 6), (8, 6), (8, 2.5), (14, 8), (8, 13.5),
                                                                 (8, 10), (2, 10)]), ACTION_ACCENT)]),
        "icons/arrow-up.png": draw(12, triangle("up"), ACTION_INK),
    }


def movement_icons():
    arc = [(6 + 4 * math.cos(math.radians(a)), 6 + 4 * math.sin(math.radians(a))) for a in range(-60, 211, 15)]
    rotate = [("line", arc, 1.5), ("polygon", [(8.2, 0.6), (11.6, 3.6), (7.2, 5.0)])]
    pan = [("line", [(6, 2), (6, 10)], 1.4), ("line", [(2, 6), (10, 6)], 1.4),
           ("polygon", [(6, 0.3), (8.3, 2.8), (3.7, 2.8)]), ("polygon", [(6, 11.7), (8.3, 9.2), (3.7, 9.2)]),
           ("polygon", [(0.3, 6), (2.8, 3.7), (2.8, 8.3)]), ("polygon", [(11.7, 6), (9.2, 3.7), (9.2, 8.3)])]
    zoom = [("line", [(6, 2.5), (6, 9.5)], 1.6),
            ("polygon", [(6, 0.3), (9.2, 3.6), (2.8, 3.6)]), ("polygon", [(6, 11.7), (9.2, 8.4), (2.8, 8.4)])]
    return {
        "icons/rotate.png": draw(12, rotate, ACTION_INK),
        "icons/pan.png": draw(12, pan, ACTION_INK),
        "icons/zoom.png": draw(12, zoom, ACTION_INK),
    }


def icons():
    """Relative path -> image, for every icon."""
    out = {}
    for theme, ink in sorted(THEME_INK.items()):
        folder = "config/themes/%s/icons/" % theme
        for direction in ("down", "up", "right"):
            out[folder + "arrow_%s.png" % direction] = draw(12, triangle(direction), ink)
        out[folder + "check.png"] = draw(12, TICK, ink)
    out["icons/paint_bucket.png"] = paint_bucket()
    out.update(spectrum_icons())
    out["icons/checkerboard.png"] = checkerboard()
    out["icons/shader_20x20.png"] = shader_icon()
    out["icons/update_dark.png"] = update_arrows()
    out.update(action_icons())
    for theme, ink in sorted(THEME_INK.items()):
        out.update(theme_icons(theme, ink if theme == "dark" else ACTION_INK))
    out["resources/vestra.png"] = logo()
    out["resources/Vestra_500_light_background.png"] = light_background_logo()
    out["icons/vestra_renderer_logo.png"] = program_icon()
    out.update(panel_icons())
    out.update(queue_icons())
    out.update(movement_icons())
    return out


def write(out_dir):
    written = {}
    for rel, image in sorted(icons().items()):
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        image.save(path, "PNG", optimize=False)
        with open(path, "rb") as f:
            written[rel] = hashlib.sha256(f.read()).hexdigest()
    return written


def read_checksums():
    sums = {}
    with open(CHECKSUMS) as f:
        for line in f:
            digest, path = line.split()
            sums[os.path.relpath(path, "qt/resources")] = digest
    return sums


def check():
    with tempfile.TemporaryDirectory() as scratch:
        drawn = write(scratch)
    committed = read_checksums()
    problems = []
    if set(drawn) != set(committed):
        problems.append("the checksum file lists %s, the script draws %s" %
                        (sorted(committed), sorted(drawn)))
    for rel, digest in sorted(drawn.items()):
        if committed.get(rel) != digest:
            problems.append("%s: drawn %s, checksum file %s" % (rel, digest, committed.get(rel)))
        path = os.path.join(RESOURCES, rel)
        if not os.path.exists(path):
            problems.append("%s is not committed" % rel)
            continue
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                problems.append("%s: the committed file differs from the drawing" % rel)
    for p in problems:
        print(p, file=sys.stderr)
    print("%d icons checked, %d problems" % (len(drawn), len(problems)))
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", default=RESOURCES)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if args.check:
        return check()
    written = write(args.out_dir)
    if os.path.abspath(args.out_dir) == RESOURCES:
        with open(CHECKSUMS, "w") as f:
            for rel, digest in sorted(written.items()):
                f.write("%s  qt/resources/%s\n" % (digest, rel))
    return 0


if __name__ == "__main__":
    sys.exit(main())
