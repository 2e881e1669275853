#!/bin/sh
# Makes the exported forms of icosahedron.obj with outside tools, so that the importers are
# judged against files they did not write. Run from this folder; the results are committed.
set -e
assimp export icosahedron.obj icosahedron_assimp.ply
assimp export icosahedron.obj icosahedron_assimp_le.ply -fplyb
assimp export icosahedron.obj icosahedron_assimp.stl -fstl
assimp export icosahedron.obj icosahedron_assimp_bin.stl -fstlb
admesh -c -a icosahedron_admesh.stl icosahedron_assimp_bin.stl > /dev/null
admesh -c -b icosahedron_admesh_bin.stl icosahedron_assimp.stl > /dev/null
# A binary file whose header begins with "solid", as some exporters write them.
python3 -c "import sys; d = open('icosahedron_admesh_bin.stl', 'rb').read(); open('icosahedron_solid_header_bin.stl', 'wb').write(b'solid' + d[5:])"
