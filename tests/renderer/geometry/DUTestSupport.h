#pragma once

#include "renderer/geometry/DU.h"
#include "renderer/materials/Diffuse.h"
#include "renderer/textures/ConstantMatParameters.h"
#include "renderer/textures/MatParameter.h"

#include <functional>
#include <utility>
#include <vector>

// Materials with displacements given as functions of the evaluated point, and meshes for the
// subdivision module's tests.
namespace dutest
{

// The operations of a displacement parameter that the subdivision does not call, for test
// parameters that define evaluate and the error test.
class DisplaceParameterStub : public DisplaceMatParameter
{
public:
    DisplaceParameterStub() : DisplaceMatParameter(1) {}

    void evaluateDerivs(const DisplaceEvalContext&, float& a, float& b) const override
    {
        a = b = 0.f;
    }
    bool isZero() const override { return false; }
    bool isConstant() const override { return false; }
    float getConstantValue() const override { return 0.f; }
    GPUDisplaceParamData getGPUData(GPUDataContext&) const override
    {
        return GPUDisplaceParamData();
    }
};

// (position, UV set 0, UV set 1) as the parameter sees them through the context's evaluator.
using DisplaceFunction = std::function<float(const Vec4f&, const Vec2f&, const Vec2f&)>;

class FunctionDisplaceParameter final : public DisplaceParameterStub
{
public:
    explicit FunctionDisplaceParameter(DisplaceFunction f_) : f(std::move(f_)) {}

    float evaluate(const DisplaceEvalContext& context) const override
    {
        Vec4f pos, n;
        float err;
        context.uv_coord_evaluator->getPosAndGeomNormal(*context.hitinfo, pos, err, n);
        return f(pos, context.uv_coord_evaluator->getTexCoords(*context.hitinfo, 0),
                 context.uv_coord_evaluator->getTexCoords(*context.hitinfo, 1));
    }
    bool exceedsErrorThreshold(const DUErrorQuery&) const override { return false; }

    DisplaceFunction f;
};

inline RefPtr<Material> materialWith(const RefPtr<DisplaceMatParameter>& displacement)
{
    return RefPtr<Material>(new Diffuse(nullptr, nullptr, displacement, nullptr, nullptr, nullptr,
                                        0, false, MaterialCommonSettings()));
}

inline RefPtr<Material> displacing(DisplaceFunction f)
{
    return materialWith(new FunctionDisplaceParameter(std::move(f)));
}

inline RefPtr<Material> constantDisplacing(double h)
{
    return materialWith(new ConstantDisplaceMatParameter(h));
}

inline RefPtr<Material> notDisplacing()
{
    return materialWith(nullptr);
}

inline void addQuad(RayMesh& mesh, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                    uint32_t material = 0)
{
    RayMeshQuad q;
    const uint32_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k)
        q.vertex_indices[k] = q.uv_indices[k] = v[k];
    q.mat_index = material << 1;
    mesh.quads.push_back(q);
}

inline void addTri(RayMesh& mesh, uint32_t a, uint32_t b, uint32_t c, uint32_t ua, uint32_t ub,
                   uint32_t uc, uint32_t material = 0)
{
    RayMeshTriangle t;
    t.vertex_indices[0] = a, t.vertex_indices[1] = b, t.vertex_indices[2] = c;
    t.uv_indices[0] = ua, t.uv_indices[1] = ub, t.uv_indices[2] = uc;
    t.inv_cross_magnitude = 1.f;
    t.tri_mat_index = material << 1;
    mesh.triangles.push_back(t);
}

// A cube of side 1 centred at the origin: six quads, wound outward, each with its own four
// vertex records carrying the face normal, and UV index = vertex index (one set).
inline void perFaceCube(RayMesh& mesh)
{
    const float h = 0.5f;
    struct Face
    {
        Vec3f n, u, v;
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    mesh.setMaxNumTexcoordSets(1);
    for (const Face& f : faces)
    {
        const uint32_t base = (uint32_t)mesh.vertices.size();
        const float s[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; ++k)
        {
            const Vec3f p(h * (f.n.x + s[k][0] * f.u.x + s[k][1] * f.v.x),
                          h * (f.n.y + s[k][0] * f.u.y + s[k][1] * f.v.y),
                          h * (f.n.z + s[k][0] * f.u.z + s[k][1] * f.v.z));
            mesh.addVertex(p, f.n);
            mesh.addUVs({Vec2f(0.5f * (s[k][0] + 1), 0.5f * (s[k][1] + 1))});
        }
        addQuad(mesh, base, base + 1, base + 2, base + 3);
    }
}

// A flat n x n grid of quads over [0, n]^2 in z = 0 with shared vertices, normals (0, 0, 1)
// and one UV set (x / n, y / n).
inline void quadGrid(RayMesh& mesh, int n, uint32_t material = 0)
{
    mesh.setMaxNumTexcoordSets(1);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            mesh.addVertex(Vec3f((float)i, (float)j, 0.f), Vec3f(0, 0, 1));
            mesh.addUVs({Vec2f((float)i / (float)n, (float)j / (float)n)});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const uint32_t a = j * (n + 1) + i;
            addQuad(mesh, a, a + 1, a + n + 2, a + n + 1, material);
        }
}

} // namespace dutest
