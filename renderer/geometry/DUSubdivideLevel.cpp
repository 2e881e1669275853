#include "renderer/geometry/DU.h"

#include "renderer/geometry/DUNormals.h"
#include "renderer/geometry/LargePages.h"
#include "renderer/geometry/Vec3fMath.h"
#include "foundation/Task.h"

#include <algorithm>
#include <cstring>

// One refinement level: the split polygons' children and new points, Catmull-Clark smoothing.

namespace DU
{

namespace
{

// A vertex's position, normal and UV pairs, combined alike by every rule of the level.
struct Point
{
    Point() {} // every use loads or assigns it first

    Vec3f pos;
    Vec3f normal;
    Vec2f uv[RayMesh::MAX_NUM_UV_SETS];
};

// What the tasks of one level share. The level's new vertices are numbered as a walk over the
// polygons in index order would number them on first use (for each polygon: its centre, the
// corners it uses first, the edge points it makes); each polygon's numbers start at its base,
// so the polygons are numbered and filled in parallel. A point shared by several polygons is
// written by the lowest-numbered one: a corner by the polygon that uses it first, an edge
// point by the polygon that makes it.
struct LevelClosure
{
    const int32_t* counts;
    const int32_t* offsets; // of the children (or the copy) in the output polygons
    const uint32_t* first_use; // per input vertex: 4 p + k of the first polygon corner using it
    int32_t* bases;            // per polygon: its first new vertex
    uint32_t num_uv_sets; // pairs per vertex in the UV arrays
    uint32_t num_point_uvs; // pairs combined, at most MAX_NUM_UV_SETS
    bool smooth;
    DUQuad* quads_in;
    size_t num_quads;
    const DUVertex* verts_in;
    const Vec2f* uvs_in;
    DUVertex* verts_out;
    Vec2f* uvs_out;
    DUQuad* quads_out;
    int32_t* vertex_map; // old to new vertex index
    size_t num_verts_in;
    // Smoothed levels: each polygon's face point, packed as its position, normal and
    // num_point_uvs UV pairs (face_point_stride floats); null on other levels.
    float* face_points;
    size_t face_point_stride;

    bool firstUse(uint32_t p, int k) const
    {
        return first_use[quads_in[p].vertices[k]] == 4 * p + (uint32_t)k;
    }
    // Whether polygon p takes the point of edge e from a polygon walked before: the neighbour
    // across e, split and lower-numbered (or p itself at an earlier edge), unless the edge is a
    // discontinuity.
    bool reusesEdgePoint(uint32_t p, int e) const
    {
        const DUQuad& q = quads_in[p];
        const int32_t nb = q.adjacent[e];
        if (nb < 0 || q.isDiscontinuity(e))
            return false;
        const int N = q.adjacentEdge(e);
        if (N >= quads_in[nb].numCorners())
            return false;
        if ((uint32_t)nb < p)
            return counts[nb] > 1;
        return (uint32_t)nb == p && N < e;
    }
};

void loadPoint(const LevelClosure& c, int32_t v, Point& out)
{
    out.pos = c.verts_in[v].pos;
    out.normal = c.verts_in[v].normal;
    const Vec2f* uvs = c.uvs_in + (size_t)v * c.num_uv_sets;
    for (uint32_t s = 0; s < c.num_point_uvs; ++s)
        out.uv[s] = uvs[s];
}

void addPoint(const LevelClosure& c, Point& a, const Point& b)
{
    a.pos = v3::add(a.pos, b.pos);
    a.normal = v3::add(a.normal, b.normal);
    for (uint32_t s = 0; s < c.num_point_uvs; ++s)
        a.uv[s] = Vec2f(a.uv[s].x + b.uv[s].x, a.uv[s].y + b.uv[s].y);
}

void scalePoint(const LevelClosure& c, Point& a, float f)
{
    a.pos = v3::scale(a.pos, f);
    a.normal = v3::scale(a.normal, f);
    for (uint32_t s = 0; s < c.num_point_uvs; ++s)
        a.uv[s] = Vec2f(a.uv[s].x * f, a.uv[s].y * f);
}

// The plain average of a polygon's corners, computed the same way for every use.
void computeFacePoint(const LevelClosure& c, const DUQuad& q, Point& out)
{
    const int nc = q.numCorners();
    loadPoint(c, q.vertices[0], out);
    Point p;
    for (int k = 1; k < nc; ++k)
    {
        loadPoint(c, q.vertices[k], p);
        addPoint(c, out, p);
    }
    scalePoint(c, out, nc == 3 ? 1.f / 3.f : 0.25f);
}

// The floats of a packed face point: the position, the normal and the UV pairs that are combined.
size_t facePointStride(uint32_t num_point_uvs) { return 6 + 2 * (size_t)num_point_uvs; }

void packFacePoint(const LevelClosure& c, const Point& point, float* out)
{
    std::memcpy(out, &point.pos, sizeof(Vec3f));
    std::memcpy(out + 3, &point.normal, sizeof(Vec3f));
    std::memcpy(out + 6, point.uv, sizeof(Vec2f) * c.num_point_uvs);
}

void unpackFacePoint(const LevelClosure& c, const float* in, Point& out)
{
    std::memcpy(&out.pos, in, sizeof(Vec3f));
    std::memcpy(&out.normal, in + 3, sizeof(Vec3f));
    std::memcpy(out.uv, in + 6, sizeof(Vec2f) * c.num_point_uvs);
}

// The face points of a smoothed level, which each polygon's edge points and the rings of its
// corners read again and again. Packed, they take a third of the room of whole points with one
// UV set, so more of the ring walks' reads hit the cache.
class FacePointsTask : public Vestra::Task
{
public:
    FacePointsTask(LevelClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const LevelClosure& c = *closure;
        Point point;
        for (size_t i = begin; i < end; ++i)
        {
            computeFacePoint(c, c.quads_in[i], point);
            packFacePoint(c, point, c.face_points + i * c.face_point_stride);
        }
    }

private:
    const LevelClosure* closure;
    size_t begin, end;
};

// How many new vertices each polygon numbers.
class CountNewVerticesTask : public Vestra::Task
{
public:
    CountNewVerticesTask(LevelClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const LevelClosure& c = *closure;
        for (size_t i = begin; i < end; ++i)
        {
            const uint32_t p = (uint32_t)i;
            const int nc = c.quads_in[p].numCorners();
            const bool split = c.counts[p] > 1;
            int32_t n = split ? 1 : 0;
            for (int k = 0; k < nc; ++k)
                n += c.firstUse(p, k);
            for (int e = 0; e < nc && split; ++e)
                n += !c.reusesEdgePoint(p, e);
            c.bases[p] = n;
        }
    }

private:
    const LevelClosure* closure;
    size_t begin, end;
};

// Numbers each polygon's new vertices: its centre, the corners it uses first (recorded in the
// vertex map) and the edge points it makes. Edge points taken from other polygons are left for
// ProcessQuadsTask, which runs when all numbers are known.
class NumberVerticesTask : public Vestra::Task
{
public:
    NumberVerticesTask(LevelClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const LevelClosure& c = *closure;
        for (size_t i = begin; i < end; ++i)
        {
            const uint32_t p = (uint32_t)i;
            DUQuad& q = c.quads_in[p];
            const int nc = q.numCorners();
            const bool split = c.counts[p] > 1;
            int32_t next = c.bases[p];
            q.centre_vertex = split ? next++ : -1;
            for (int k = 0; k < nc; ++k)
                if (c.firstUse(p, k))
                    c.vertex_map[q.vertices[k]] = next++;
            for (int e = 0; e < 4; ++e)
                q.edge_points[e] = split && e < nc && !c.reusesEdgePoint(p, e) ? next++ : -1;
            q.child_index = c.offsets[p];
            if (!split)
                q.flags |= DUQuad::KEPT_FLAG;
        }
    }

private:
    const LevelClosure* closure;
    size_t begin, end;
};

class ProcessQuadsTask : public Vestra::Task
{
public:
    ProcessQuadsTask(LevelClosure& closure_, size_t begin_, size_t end_)
        : closure(&closure_), begin(begin_), end(end_)
    {
    }

    void run(size_t) override
    {
        const LevelClosure& c = *closure;
        for (size_t i = begin; i < end; ++i)
        {
            const uint32_t p = (uint32_t)i;
            if (c.counts[p] > 1)
            {
                resolveEdgePoints(p);
                makeRecords(p);
                processPolygon(p);
                linkChildren(p);
            }
            else
            {
                makeRecords(p);
                copyKept(p);
            }
        }
    }

private:
    void load(int32_t v, Point& out) const { loadPoint(*closure, v, out); }
    void add(Point& a, const Point& b) const { addPoint(*closure, a, b); }
    void scale(Point& a, float f) const { scalePoint(*closure, a, f); }
    // (a + b) / 2, the same bits whichever end comes first.
    void midpoint(int32_t a, int32_t b, Point& out) const
    {
        Point pb;
        load(a, out);
        load(b, pb);
        add(out, pb);
        scale(out, 0.5f);
    }
    void facePoint(uint32_t p, Point& out) const
    {
        const LevelClosure& c = *closure;
        if (c.face_points)
            unpackFacePoint(c, c.face_points + p * c.face_point_stride, out);
        else
            computeFacePoint(c, c.quads_in[p], out);
    }
    void store(int32_t v, const Point& p, bool keep_uvs) const
    {
        const LevelClosure& c = *closure;
        c.verts_out[v].pos = p.pos;
        c.verts_out[v].normal = p.normal;
        if (keep_uvs)
            return;
        Vec2f* uvs = c.uvs_out + (size_t)v * c.num_uv_sets;
        for (uint32_t s = 0; s < c.num_point_uvs; ++s)
            uvs[s] = p.uv[s];
    }

    // The points of the edges whose point another polygon makes: follow the reuses to the
    // polygon that makes it (reuses lead to lower polygons or edges, so the chain ends), whose
    // number is final.
    void resolveEdgePoints(uint32_t p) const
    {
        const LevelClosure& c = *closure;
        DUQuad& q = c.quads_in[p];
        for (int e = 0; e < q.numCorners(); ++e)
        {
            uint32_t poly = p;
            int edge = e;
            while (c.reusesEdgePoint(poly, edge))
            {
                const DUQuad& r = c.quads_in[poly];
                const uint32_t next = (uint32_t)r.adjacent[edge];
                edge = r.adjacentEdge(edge);
                poly = next;
            }
            if (poly != p || edge != e)
                q.edge_points[e] = c.quads_in[poly].edge_points[edge];
        }
    }

    // The records of the vertices this polygon numbered: corners used first (copied whole, with
    // the edge ends of anchored points renumbered), the centre and the edge points it makes.
    void makeRecords(uint32_t p) const
    {
        const LevelClosure& c = *closure;
        const DUQuad& q = c.quads_in[p];
        const int nc = q.numCorners();
        for (int k = 0; k < nc; ++k)
        {
            if (!c.firstUse(p, k))
                continue;
            const int32_t v = q.vertices[k];
            const int32_t nv = c.vertex_map[v];
            DUVertex& out = c.verts_out[nv];
            out = c.verts_in[v];
            const Vec2f* uvs = c.uvs_in + (size_t)v * c.num_uv_sets;
            std::copy(uvs, uvs + c.num_uv_sets, c.uvs_out + (size_t)nv * c.num_uv_sets);
            if (out.anchored)
            {
                // An anchored point of an earlier level. Ends that no polygon uses any more
                // cannot pin it: it is then displaced on its own.
                const int32_t a = out.edge_ends[0], b = out.edge_ends[1];
                const int32_t na = a >= 0 && (size_t)a < c.num_verts_in ? c.vertex_map[a] : -1;
                const int32_t nb = b >= 0 && (size_t)b < c.num_verts_in ? c.vertex_map[b] : -1;
                if (na >= 0 && nb >= 0)
                {
                    out.edge_ends[0] = na;
                    out.edge_ends[1] = nb;
                }
                else
                {
                    out.anchored = 0;
                }
            }
        }
        if (c.counts[p] == 1)
            return;
        newRecord(q.centre_vertex, -1, -1, 0);
        for (int e = 0; e < nc; ++e)
            if (!c.reusesEdgePoint(p, e))
                newRecord(q.edge_points[e], c.vertex_map[q.vertices[e]],
                          c.vertex_map[q.vertices[(e + 1) % nc]], q.isDiscontinuity(e) ? 1 : 0);
    }
    void newRecord(int32_t i, int32_t end_a, int32_t end_b, uint8_t on_seam) const
    {
        const LevelClosure& c = *closure;
        DUVertex& v = c.verts_out[i];
        v.pos = Vec3f(0.f, 0.f, 0.f);
        v.normal = Vec3f(0.f, 0.f, 0.f);
        v.H = 0.f;
        v.edge_ends[0] = end_a;
        v.edge_ends[1] = end_b;
        v.displacement = 0.f;
        v.anchored = 0;
        v.on_seam = on_seam;
        std::fill(c.uvs_out + (size_t)i * c.num_uv_sets, c.uvs_out + (size_t)(i + 1) * c.num_uv_sets,
                  Vec2f(0.f, 0.f));
    }

    void copyKept(uint32_t p) const
    {
        const LevelClosure& c = *closure;
        const DUQuad& q = c.quads_in[p];
        DUQuad copy = q;
        for (int k = 0; k < q.numCorners(); ++k)
            copy.vertices[k] = c.vertex_map[q.vertices[k]];
        for (int e = 0; e < 4; ++e)
        {
            copy.adjacent[e] = -1;
            copy.edge_points[e] = -1;
        }
        copy.centre_vertex = -1;
        copy.child_index = -1;
        c.quads_out[c.offsets[p]] = copy;
    }

    // The children in corner order, their inherited discontinuities and their links: the outer
    // halves to the neighbour's children (or its kept copy, whose edge points are then pinned
    // to the edge), the inner edges to each other.
    void linkChildren(uint32_t p) const
    {
        const LevelClosure& c = *closure;
        const DUQuad& q = c.quads_in[p];
        const int nc = q.numCorners();
        const int32_t o = c.offsets[p];
        DUQuad* children = c.quads_out + o;
        int32_t corners[4];
        for (int k = 0; k < nc; ++k)
            corners[k] = c.vertex_map[q.vertices[k]];
        const int disc = q.flags & 0xf;
        for (int k = 0; k < nc; ++k)
        {
            const int prev = (k + nc - 1) % nc;
            DUQuad& child = children[k];
            child.vertices[k] = corners[k];
            child.vertices[(k + 1) & 3] = q.edge_points[k];
            child.vertices[(k + 2) & 3] = q.centre_vertex;
            child.vertices[(k + 3) & 3] = q.edge_points[prev];
            for (int e = 0; e < 4; ++e)
            {
                child.adjacent[e] = -1;
                child.edge_points[e] = -1;
            }
            child.centre_vertex = -1;
            child.material_index = q.material_index;
            child.child_index = -1;
            child.flags = (((disc >> k) & 1) << k) | (((disc >> prev) & 1) << ((k + 3) & 3));
        }

        for (int e = 0; e < nc; ++e)
        {
            const int32_t nb = q.adjacent[e];
            if (nb < 0)
                continue;
            const int N = q.adjacentEdge(e);
            DUQuad& first = children[e];           // its edge e
            const int second_child = (e + 1) % nc; // its edge (child + 3) mod 4
            DUQuad& second = children[second_child];
            const int second_edge = (second_child + 3) & 3;
            if (c.counts[nb] == 1)
            {
                const int32_t copy = c.offsets[nb];
                first.adjacent[e] = copy;
                first.setAdjacentEdge(e, N);
                second.adjacent[second_edge] = copy;
                second.setAdjacentEdge(second_edge, N);
                // A kept neighbour makes no points, so this one is p's own.
                c.verts_out[q.edge_points[e]].anchored = 1;
                continue;
            }
            const int nb_nc = c.quads_in[nb].numCorners();
            const int32_t nb_offset = c.offsets[nb];
            first.adjacent[e] = nb_offset + (N + 1) % nb_nc;
            // The triangle's child 0 holds its edge 2's second half as its edge 3.
            first.setAdjacentEdge(e, nb_nc == 3 && N == 2 ? 3 : N);
            second.adjacent[second_edge] = nb_offset + N;
            second.setAdjacentEdge(second_edge, N);
        }

        if (nc == 4)
        {
            for (int k = 0; k < 4; ++k)
            {
                DUQuad& child = children[k];
                const int e1 = (k + 1) & 3, e2 = (k + 2) & 3;
                child.adjacent[e1] = o + ((k + 1) & 3);
                child.setAdjacentEdge(e1, (k + 3) & 3);
                child.adjacent[e2] = o + ((k + 3) & 3);
                child.setAdjacentEdge(e2, k);
            }
        }
        else
        {
            struct Link
            {
                int child, edge, other, other_edge;
            };
            static const Link links[6] = {{0, 1, 1, 3}, {0, 2, 2, 3}, {1, 2, 2, 0},
                                          {1, 3, 0, 1}, {2, 0, 1, 2}, {2, 3, 0, 2}};
            for (const Link& l : links)
            {
                children[l.child].adjacent[l.edge] = o + l.other;
                children[l.child].setAdjacentEdge(l.edge, l.other_edge);
            }
        }
    }

    void processPolygon(uint32_t p) const
    {
        const LevelClosure& c = *closure;
        const DUQuad& q = c.quads_in[p];
        const int nc = q.numCorners();

        Point face;
        facePoint(p, face);
        store(q.centre_vertex, face, false);

        for (int e = 0; e < nc; ++e)
        {
            if (c.reusesEdgePoint(p, e))
                continue;
            const int32_t ep = q.edge_points[e];
            const int32_t a = q.vertices[e], b = q.vertices[(e + 1) % nc];
            const int32_t nb = q.adjacent[e];
            Point point;
            midpoint(a, b, point);
            if (c.smooth && nb >= 0)
            {
                // ((a + b) + (F + F_nb)) / 4: the two polygons of a seam edge, which each make
                // their own point there, sum the same terms in the same grouping.
                const Point mid = point;
                Point faces, nb_face;
                facePoint((uint32_t)nb, nb_face);
                faces = face;
                add(faces, nb_face);
                load(a, point);
                Point pb;
                load(b, pb);
                add(point, pb);
                add(point, faces);
                scale(point, 0.25f);
                if (c.verts_in[a].on_seam)
                    for (uint32_t s = 0; s < c.num_point_uvs; ++s)
                        point.uv[s] = mid.uv[s];
            }
            store(ep, point, false);
        }

        // Without smoothing the corners keep the records copied when they were taken over.
        if (!c.smooth)
            return;
        for (int k = 0; k < nc; ++k)
        {
            if (!c.firstUse(p, k))
                continue;
            const int32_t nv = c.vertex_map[q.vertices[k]];
            Point smoothed;
            if (smoothCorner(p, k, smoothed))
                store(nv, smoothed, c.verts_in[q.vertices[k]].on_seam != 0);
        }
    }

    // The neighbour across the edge leaving V forward (the edge from V's corner to the next).
    bool stepForward(uint32_t& poly, int& corner) const
    {
        const DUQuad& q = closure->quads_in[poly];
        const int32_t nb = q.adjacent[corner];
        if (nb < 0)
            return false;
        corner = (q.adjacentEdge(corner) + 1) % closure->quads_in[nb].numCorners();
        poly = (uint32_t)nb;
        return true;
    }
    // The neighbour across the edge arriving at V (the edge from the previous corner to V).
    bool stepBackward(uint32_t& poly, int& corner) const
    {
        const DUQuad& q = closure->quads_in[poly];
        const int nc = q.numCorners();
        const int e = (corner + nc - 1) % nc;
        const int32_t nb = q.adjacent[e];
        if (nb < 0)
            return false;
        corner = q.adjacentEdge(e) % closure->quads_in[nb].numCorners();
        poly = (uint32_t)nb;
        return true;
    }

    // The Catmull-Clark position of corner k of polygon p. The ring is summed from its
    // lowest-numbered polygon, so that every record at V (seams split V into several) gets the
    // same bits. False when the links around V do not close or end within the polygon count.
    bool smoothCorner(uint32_t p, int k, Point& out) const
    {
        const LevelClosure& c = *closure;
        const int32_t V = c.quads_in[p].vertices[k];
        Point v;
        load(V, v);

        // Around forward: back at p (interior) or at a boundary.
        uint32_t poly = p, min_poly = p;
        int corner = k, min_corner = k;
        size_t valence = 1;
        bool closed = false;
        while (valence <= c.num_quads)
        {
            uint32_t next = poly;
            int next_corner = corner;
            if (!stepForward(next, next_corner))
                break;
            if (next == p)
            {
                closed = true;
                break;
            }
            poly = next;
            corner = next_corner;
            ++valence;
            if (poly < min_poly)
                min_poly = poly, min_corner = corner;
        }
        if (valence > c.num_quads)
            return false;

        if (!closed)
        {
            // Boundary: V / 2 + (M1 + M2) / 4 with the two boundary edges' midpoints.
            const DUQuad& last = c.quads_in[poly];
            const int32_t w1 = last.vertices[(corner + 1) % last.numCorners()];
            uint32_t back = p;
            int back_corner = k;
            size_t steps = 0;
            while (stepBackward(back, back_corner))
                if (++steps > c.num_quads)
                    return false;
            const DUQuad& first = c.quads_in[back];
            const int fc = first.numCorners();
            const int32_t w2 = first.vertices[(back_corner + fc - 1) % fc];
            Point m1, m2;
            midpoint(V, w1, m1);
            midpoint(V, w2, m2);
            add(m1, m2);
            scale(m1, 0.25f);
            out = v;
            scale(out, 0.5f);
            add(out, m1);
            return true;
        }

        // Interior of valence n: ((n - 3) V + 2 R + Q) / n, R the mean of the edge midpoints,
        // Q the mean of the face points.
        Point edge_sum, face_sum, term;
        poly = min_poly;
        corner = min_corner;
        // The ring's first polygon (it has one at least) starts both sums.
        {
            const DUQuad& q = c.quads_in[poly];
            midpoint(V, q.vertices[(corner + 1) % q.numCorners()], term);
            edge_sum = term;
            facePoint(poly, term);
            face_sum = term;
            stepForward(poly, corner);
        }
        for (size_t j = 1; j < valence; ++j)
        {
            const DUQuad& q = c.quads_in[poly];
            midpoint(V, q.vertices[(corner + 1) % q.numCorners()], term);
            add(edge_sum, term);
            facePoint(poly, term);
            add(face_sum, term);
            stepForward(poly, corner);
        }
        const float inv_n = 1.f / (float)valence;
        scale(edge_sum, 2.f * inv_n);
        scale(face_sum, inv_n);
        out = v;
        scale(out, (float)valence - 3.f);
        add(out, edge_sum);
        add(out, face_sum);
        scale(out, inv_n);
        return true;
    }

    const LevelClosure* closure;
    size_t begin, end;
};

// Sizes an array the level writes whole. A fresh block of hundreds of megabytes is first touched
// by the tasks that fill it; on large pages that costs one fault per 2 MiB instead of per 4 KiB,
// which is most of a level's time otherwise. The old contents are not kept.
template <class T> void sizeOnLargePages(std::vector<T>& a, size_t n)
{
    if (a.capacity() < n)
    {
        std::vector<T>().swap(a);
        a.reserve(n);
        adviseLargePages(a.data(), n * sizeof(T));
    }
    a.resize(n);
}

template <class T, size_t A> void sizeOnLargePages(AlignedArray<T, A>& a, size_t n)
{
    a.reserve(n);
    adviseLargePages(a.data(), n * sizeof(T));
    a.resizeUninitialised(n);
}

} // namespace

void subdivideLevel(TaskManager& task_manager, const RefPtr<Material>* materials,
                    size_t num_materials, std::vector<DUQuad>& quads_in,
                    const std::vector<DUVertex>& verts_in, const std::vector<Vec2f>& uvs_in,
                    uint32_t num_uv_sets, int level, bool smooth, const DUOptions& options,
                    std::vector<DUQuad>& quads_out, std::vector<DUVertex>& verts_out,
                    std::vector<Vec2f>& uvs_out)
{
    const size_t num_quads = quads_in.size();

    // 1 and 2. How many children each polygon gets.
    std::vector<int32_t> counts(num_quads);
    const bool adaptive = level > 0 && !smooth;
    if (adaptive)
    {
        std::vector<DUVertex> displaced;
        const bool needs_displaced =
            options.view_dependent_subdivision || options.subdivide_curvature_threshold > 0.0;
        if (needs_displaced)
            evalDisplacementAndNormals(task_manager, materials, num_materials, quads_in, verts_in,
                                       uvs_in, num_uv_sets, /*final=*/false, displaced);
        computeAdaptiveChildCounts(task_manager, materials, num_materials, quads_in,
                                   needs_displaced ? displaced : verts_in, uvs_in, num_uv_sets,
                                   level, options, counts);
    }
    else
    {
        for (size_t p = 0; p < num_quads; ++p)
            counts[p] = quads_in[p].numCorners();
    }

    // 3. Child offsets.
    std::vector<int32_t> offsets(num_quads);
    int32_t total = 0;
    for (size_t p = 0; p < num_quads; ++p)
    {
        offsets[p] = total;
        total += counts[p];
    }

    // 4 to 7. The new vertices are numbered, then the records, children and links made, all in
    // parallel.
    std::vector<uint32_t> first_use;
    computeVertexOwners(quads_in, verts_in.size(), first_use);
    std::vector<int32_t> bases(num_quads);
    std::vector<int32_t> vertex_map(verts_in.size(), -1);
    LevelClosure closure;
    closure.counts = counts.data();
    closure.offsets = offsets.data();
    closure.first_use = first_use.data();
    closure.bases = bases.data();
    closure.num_uv_sets = num_uv_sets;
    closure.num_point_uvs = std::min<uint32_t>(num_uv_sets, RayMesh::MAX_NUM_UV_SETS);
    closure.smooth = smooth;
    closure.quads_in = quads_in.data();
    closure.num_quads = num_quads;
    closure.verts_in = verts_in.data();
    closure.uvs_in = uvs_in.data();
    closure.vertex_map = vertex_map.data();
    closure.num_verts_in = verts_in.size();
    runRangeTasks<CountNewVerticesTask>(task_manager, &closure, 0, num_quads);
    int32_t num_new = 0;
    for (size_t p = 0; p < num_quads; ++p)
    {
        const int32_t n = bases[p];
        bases[p] = num_new;
        num_new += n;
    }
    runRangeTasks<NumberVerticesTask>(task_manager, &closure, 0, num_quads);
    AlignedArray<float, 64> face_points;
    closure.face_point_stride = facePointStride(closure.num_point_uvs);
    closure.face_points = nullptr;
    if (smooth)
    {
        sizeOnLargePages(face_points, num_quads * closure.face_point_stride);
        closure.face_points = face_points.data();
        runRangeTasks<FacePointsTask>(task_manager, &closure, 0, num_quads);
    }

    sizeOnLargePages(quads_out, (size_t)total);
    sizeOnLargePages(verts_out, (size_t)num_new);
    sizeOnLargePages(uvs_out, (size_t)num_new * num_uv_sets);
    closure.verts_out = verts_out.data();
    closure.uvs_out = uvs_out.data();
    closure.quads_out = quads_out.data();
    runRangeTasks<ProcessQuadsTask>(task_manager, &closure, 0, num_quads);
}

} // namespace DU
