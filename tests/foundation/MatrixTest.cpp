/*
 * Checks the small matrix and vector types, the polar decomposition and the text forms against
 * hand-worked values, a double precision product, and numpy or Python started through popen.
 * Matrix4f keeps its elements column by column while the 2x2 and 3x3 types keep theirs row by row,
 * so an index into e means different places, whereas elem(row, column) reads the same for all.
 * Most inputs come from rows3, rigidTransform and the random helpers, and results go through
 * expectNear with a tolerance chosen per test. Functions with output parameters are also tested
 * for failure, which must leave the outputs unchanged, and for outputs that alias inputs.
 */
#include "foundation/Matrix2d.h"
#include "foundation/Matrix2f.h"
#include "foundation/Matrix3d.h"
#include "foundation/Matrix3f.h"
#include "foundation/Matrix4f.h"
#include "foundation/Vec2d.h"
#include "foundation/Vec2f.h"
#include "foundation/Vec3d.h"
#include "foundation/Vec3f.h"
#include "foundation/Vec4f.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// As a float this is slightly above pi, so the cosine of PI / 2 is about -4e-8 and not 0; rotation
// results are therefore compared with a tolerance.
const float PI = 3.14159265358979f;

// Works through elem alone, so it does not depend on storage order, and sums in double, where the
// product of two floats is exact. Rounding to float happens once, at the end.
Matrix4f referenceProduct(const Matrix4f& a, const Matrix4f& b)
{
    Matrix4f p;
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
        {
            double sum = 0;
            for (unsigned int k = 0; k < 4; ++k)
                sum += double(a.elem(r, k)) * double(b.elem(k, c));
            p.elem(r, c) = float(sum);
        }
    return p;
}

// Elements within -2 to 2 limit an element of a product to 4 * 2 * 2 = 16, where neighbouring
// floats lie about 1e-6 apart. The tolerance of 1e-5 used for products rests on that range.
Matrix4f randomMatrix(std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-2.f, 2.f);
    Matrix4f m;
    for (float& x : m.e)
        x = dist(rng);
    return m;
}

Matrix3f randomMatrix3(std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-2.f, 2.f);
    Matrix3f m;
    for (float& x : m.e)
        x = dist(rng);
    return m;
}

// A tolerance of 0 asks for equal values, though 0 and -0 still count as equal. A NaN element
// fails at any tolerance.
void expectNear(const Matrix4f& a, const Matrix4f& b, float tol)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.e[i], b.e[i], tol) << "element " << i;
}

void expectNear(const Matrix3f& a, const Matrix3f& b, float tol)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.e[i], b.e[i], tol) << "element " << i;
}

// Arguments are given row by row, as the matrix is written on paper, which is also the storage
// order of Matrix3f.
Matrix3f rows3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
    const float v[9] = {a, b, c, d, e, f, g, h, i};
    return Matrix3f(v);
}

// A rotation plus translation with all elements non-trivial.
Matrix4f rigidTransform()
{
    // The axis (1, 2, 3) is divided by its length, the square root of 14, because the rotation is
    // built from a unit axis.
    const float len = std::sqrt(1.f + 4.f + 9.f);
    Matrix4f m = Matrix4f::rotationMatrix(Vec3f(1 / len, 2 / len, 3 / len), 0.7f);
    // Elements 12 to 14 are the top three of the last column, which holds the translation.
    m.e[12] = 5.f;
    m.e[13] = -3.f;
    m.e[14] = 0.25f;
    return m;
}

TEST(Matrix4f, FromMatrix3fTransposesIntoColumnMajorAndSetsTranslation)
{
    const Matrix4f m(rows3(1, 2, 3, 4, 5, 6, 7, 8, 9), Vec3f(10, 11, 12));
    // Each group of four is one column: the first row 1, 2, 3 lands in elements 0, 4 and 8, and
    // the translation fills the last group.
    const float expected[16] = {1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 10, 11, 12, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.e[i], expected[i]) << i;
    EXPECT_EQ(m.elem(0, 1), 2.f);
    EXPECT_EQ(m.elem(1, 3), 11.f);

    // Reading the block back undoes the transposition, so the row order 1 to 9 returns.
    const Matrix3f back = m.getUpperLeftMatrix();
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(back.e[i], float(i + 1));

    // An array of 16 is taken in storage order, with no transposition as in the constructor above.
    EXPECT_EQ(Matrix4f(expected).e[12], 10.f);
    EXPECT_EQ(alignof(Matrix4f), 16u);
}

TEST(Matrix4f, IdentityAndScaleBuilders)
{
    // Starting from a matrix full of other values shows that setToIdentity writes all the
    // elements, zeros included.
    Matrix4f m = rigidTransform();
    m.setToIdentity();
    const Matrix4f id = Matrix4f::identity();
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(m.elem(r, c), r == c ? 1.f : 0.f);
            EXPECT_EQ(id.elem(r, c), r == c ? 1.f : 0.f);
        }

    const Matrix4f s = Matrix4f::scaleMatrix(2, 3, 4);
    m = rigidTransform();
    m.setToScaleMatrix(2, 3, 4);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
        {
            // The scales 2, 3 and 4 equal r + 2 on the first three diagonal places; the corner
            // stays 1 and the rest is 0.
            const float expected = r != c ? 0.f : (r == 3 ? 1.f : float(r + 2));
            EXPECT_EQ(s.elem(r, c), expected);
            EXPECT_EQ(m.elem(r, c), expected);
        }
}

TEST(Matrix4f, ProductMatchesReferenceEvenWhenOutAliasesAnOperand)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial)
    {
        const Matrix4f a = randomMatrix(rng);
        const Matrix4f b = randomMatrix(rng);
        const Matrix4f expected = referenceProduct(a, b);

        Matrix4f out;
        a.mul(b, out);
        expectNear(out, expected, 1e-5f);
        expectNear(a * b, expected, 1e-5f);

        // Here the output is the left operand and below it is the right one. The product must not
        // read an element that it has already overwritten.
        Matrix4f left = a;
        left.mul(b, left);
        expectNear(left, expected, 1e-5f);
        Matrix4f right = b;
        a.mul(right, right);
        expectNear(right, expected, 1e-5f);
    }
    const Matrix4f a = rigidTransform();
    // Multiplying by 1 and adding zeros does not round, so the result must be equal and the
    // tolerance is 0.
    expectNear(Matrix4f::identity() * a, a, 0);
    expectNear(a * Matrix4f::identity(), a, 0);
}

TEST(Matrix4f, AffineInverseTimesMatrixIsIdentity)
{
    const Matrix4f m = rigidTransform();
    Matrix4f inv;
    ASSERT_TRUE(m.getAffineInverse(inv));
    expectNear(inv * m, Matrix4f::identity(), 1e-6f);
    expectNear(m * inv, Matrix4f::identity(), 1e-6f);
    // The bottom row of an affine inverse must be exactly 0, 0, 0, 1, not merely close to it.
    EXPECT_EQ(inv.e[3], 0.f);
    EXPECT_EQ(inv.e[7], 0.f);
    EXPECT_EQ(inv.e[11], 0.f);
    EXPECT_EQ(inv.e[15], 1.f);

    // With a non-uniform scale as well.
    const Matrix4f ms = m * Matrix4f::scaleMatrix(2.f, 0.5f, -3.f);
    // The negative scale adds a mirror: the determinant of the upper block is 2 * 0.5 * -3 = -3,
    // so a negative value must not be taken for singular.
    ASSERT_TRUE(ms.getAffineInverse(inv));
    expectNear(inv * ms, Matrix4f::identity(), 1e-5f);

    // In place.
    Matrix4f in_place = m;
    ASSERT_TRUE(in_place.getAffineInverse(in_place));
    expectNear(in_place * m, Matrix4f::identity(), 1e-6f);
}

TEST(Matrix4f, SingularUpperBlockFailsAndLeavesOutUnchanged)
{
    struct Case
    {
        const char* name;
        Matrix3f block;
    };
    // In the second block row two is twice row one, and the determinant is -2 - 4 + 6 = 0. These
    // small integers are exact in float, so the zero is reached without rounding.
    const Case cases[] = {
        {"zero", rows3(0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"rank 2", rows3(1, 2, 3, 2, 4, 6, 0, 1, 1)},
        {"flat", Matrix4f::scaleMatrix(1, 0, 1).getUpperLeftMatrix()},
    };
    for (const Case& c : cases)
    {
        const Matrix4f m(c.block, Vec3f(1, 2, 3));
        const Matrix4f before = rigidTransform();
        // The output starts with known values, so even a partial write before the failure would
        // show.
        Matrix4f out = before;
        EXPECT_FALSE(m.getAffineInverse(out)) << c.name;
        expectNear(out, before, 0);
        EXPECT_FALSE(m.getUpperLeftInverse(out)) << c.name;
        expectNear(out, before, 0);
        EXPECT_FALSE(m.getUpperLeftInverseTranspose(out)) << c.name;
        expectNear(out, before, 0);
    }
}

TEST(Matrix4f, NanDeterminantDoesNotCountAsSingular)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The determinant is NaN, which compares unequal to zero and so passes as invertible. A result
    // of true therefore does not promise finite elements.
    const Matrix4f m(rows3(nan, 0, 0, 0, 1, 0, 0, 0, 1), Vec3f(0, 0, 0));
    Matrix4f out = Matrix4f::identity();
    EXPECT_TRUE(m.getAffineInverse(out));
    EXPECT_TRUE(std::isnan(out.e[0]));
}

TEST(Matrix4f, UpperLeftInverseAndInverseTranspose)
{
    const Matrix4f m = rigidTransform() * Matrix4f::scaleMatrix(2.f, 0.5f, 4.f);
    Matrix4f inv, inv_t;
    ASSERT_TRUE(m.getUpperLeftInverse(inv));
    ASSERT_TRUE(m.getUpperLeftInverseTranspose(inv_t));
    // These are the bottom row and the translation. They must be exactly 0 although m itself has a
    // translation, because both functions look at the upper block alone.
    for (int i : {3, 7, 11, 12, 13, 14})
    {
        EXPECT_EQ(inv.e[i], 0.f) << i;
        EXPECT_EQ(inv_t.e[i], 0.f) << i;
    }
    EXPECT_EQ(inv.e[15], 1.f);
    EXPECT_EQ(inv_t.e[15], 1.f);

    Matrix4f upper = m;
    // The translation is cleared first, since the inverse does not undo it; with it, the last
    // column of the product would not be that of the identity.
    upper.e[12] = upper.e[13] = upper.e[14] = 0;
    expectNear(inv * upper, Matrix4f::identity(), 1e-6f);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            EXPECT_EQ(inv_t.elem(r, c), inv.elem(c, r));

    // A normal transformed by the inverse transpose stays perpendicular to
    // transformed tangents.
    const float n[3] = {0, 0, 1};
    const float tangents[2][3] = {{1, 0, 0}, {0, 1, 0}};
    float n2[3];
    for (unsigned int r = 0; r < 3; ++r)
        n2[r] = inv_t.elem(r, 0) * n[0] + inv_t.elem(r, 1) * n[1] + inv_t.elem(r, 2) * n[2];
    for (const auto& t : tangents)
    {
        float dot = 0;
        // The inverse transpose cancels the matrix in this dot product, which leaves that of the
        // original normal and tangent, here 0.
        for (unsigned int r = 0; r < 3; ++r)
            dot += n2[r] * (m.elem(r, 0) * t[0] + m.elem(r, 1) * t[1] + m.elem(r, 2) * t[2]);
        EXPECT_NEAR(dot, 0.f, 1e-6f);
    }
}

TEST(Matrix4f, RotationMatrixRotatesCounterClockwiseAboutAxis)
{
    struct Case
    {
        Vec3f axis;
        float angle;
        Vec3f in;
        Vec3f out;
    };
    // Quarter turns take x to y about z, y to z about x, and z to x about y, which fixes the sign
    // of the angle for each axis. The half turn negates x and y and keeps z, and the angle 0
    // changes nothing.
    const Case cases[] = {
        {Vec3f(0, 0, 1), PI / 2, Vec3f(1, 0, 0), Vec3f(0, 1, 0)},
        {Vec3f(1, 0, 0), PI / 2, Vec3f(0, 1, 0), Vec3f(0, 0, 1)},
        {Vec3f(0, 1, 0), PI / 2, Vec3f(0, 0, 1), Vec3f(1, 0, 0)},
        {Vec3f(0, 0, 1), PI, Vec3f(1, 2, 3), Vec3f(-1, -2, 3)},
        {Vec3f(0, 0, 1), 0, Vec3f(1, 2, 3), Vec3f(1, 2, 3)},
    };
    for (const Case& c : cases)
    {
        const Matrix4f m = Matrix4f::rotationMatrix(c.axis, c.angle);
        const float in[4] = {c.in.x, c.in.y, c.in.z, 1};
        float out[4];
        for (unsigned int r = 0; r < 4; ++r)
            out[r] = m.elem(r, 0) * in[0] + m.elem(r, 1) * in[1] + m.elem(r, 2) * in[2] +
                     m.elem(r, 3) * in[3];
        EXPECT_NEAR(out[0], c.out.x, 1e-6f);
        EXPECT_NEAR(out[1], c.out.y, 1e-6f);
        EXPECT_NEAR(out[2], c.out.z, 1e-6f);
        EXPECT_EQ(out[3], 1.f);
        // A determinant of 1 excludes both scaling and mirroring.
        EXPECT_NEAR(m.getUpperLeftMatrix().determinant(), 1.f, 1e-6f);
    }
    // The axis itself is a fixed point for any angle.
    const Matrix4f m = rigidTransform();
    const float len = std::sqrt(14.f);
    for (unsigned int r = 0; r < 3; ++r)
        EXPECT_NEAR(m.elem(r, 0) * 1 / len + m.elem(r, 1) * 2 / len + m.elem(r, 2) * 3 / len,
                    float(r + 1) / len, 1e-6f);
}

TEST(Matrix4f, ScaleUpper3ScalesFirstThreeWholeColumnsOnly)
{
    float v[16];
    for (int i = 0; i < 16; ++i)
        v[i] = float(i + 1);
    Matrix4f m(v);
    m.scaleUpper3(2.f);
    // The scaling takes in the bottom elements of the first three columns too: element 3 goes from
    // 4 to 8. Elements 12 to 15 keep their values 13 to 16.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.e[i], i < 12 ? 2.f * float(i + 1) : float(i + 1)) << i;
}

// --- 3x3 matrices and polar decomposition ---

TEST(Matrix3f, DeterminantInverseAndTranspose)
{
    const Matrix3f m = rows3(2, -1, 0, 1, 3, 2, 0, 1, 4);
    // Expansion along the first row: 2 * (3 * 4 - 2 * 1) and, from the -1, another 1 * 4, together
    // 24.
    EXPECT_EQ(m.determinant(), 2.f * (12 - 2) + 1 * 4);
    Matrix3f inv;
    ASSERT_TRUE(m.inverse(inv));
    expectNear(inv * m, Matrix3f::identity(), 1e-6f);
    const Matrix3f t = m.transpose();
    EXPECT_EQ(t.elem(0, 1), m.elem(1, 0));
    EXPECT_EQ(t.elem(2, 1), m.elem(1, 2));

    const Matrix3f before = Matrix3f::identity();
    Matrix3f out = before;
    // The rows 1 to 9 give -3 + 12 - 9 = 0, so the inverse is refused.
    EXPECT_FALSE(rows3(1, 2, 3, 4, 5, 6, 7, 8, 9).inverse(out));
    expectNear(out, before, 0);
}

// The orthogonal polar factors by SVD in double precision, computed by numpy
// for an independent check: U V^T, negated when its determinant is negative.
std::vector<Matrix3f> numpyRotationFactors(const std::vector<Matrix3f>& ms)
{
    std::ostringstream cmd;
    // Nine significant digits are enough to restore a float exactly from its text.
    cmd.precision(9);
    // All matrices go into one command, so python3 and numpy start once. reshape fills row by row,
    // which matches the order of Matrix3f. Negating a 3x3 matrix flips the sign of its
    // determinant, so -q turns a reflection into a rotation.
    cmd << "/usr/bin/python3 -c \"import numpy as np, sys; "
           "a = np.array([float(x) for x in sys.argv[1:]]).reshape(-1, 3, 3); "
           "u, s, vt = np.linalg.svd(a); q = u @ vt; "
           "q = np.where((np.linalg.det(q) < 0)[:, None, None], -q, q); "
           "print(' '.join(repr(float(x)) for x in q.flatten()))\"";
    for (const Matrix3f& m : ms)
        for (float x : m.e)
            cmd << " " << x;
    // The results start as identities, so a failed or short run still returns one matrix per input
    // and the caller's indexing holds; the failure itself is recorded separately.
    std::vector<Matrix3f> qs(ms.size(), Matrix3f::identity());
    FILE* pipe = popen(cmd.str().c_str(), "r");
    if (pipe == nullptr)
    {
        ADD_FAILURE() << "could not run python3";
        return qs;
    }
    for (Matrix3f& q : qs)
        for (float& x : q.e)
            if (std::fscanf(pipe, "%f", &x) != 1)
                ADD_FAILURE() << "python3 gave too few numbers";
    pclose(pipe);
    return qs;
}

// The product of the transpose and the matrix is the identity for reflections as well, so the
// determinant is needed to tell the two apart.
void expectRotation(const Matrix3f& r, float tol)
{
    EXPECT_NEAR(r.determinant(), 1.f, tol);
    expectNear(r.transpose() * r, Matrix3f::identity(), tol);
}

TEST(PolarDecomposition, PureRotationGivesItselfAndIdentityStretch)
{
    const Matrix3f rot = rigidTransform().getUpperLeftMatrix();
    Matrix3f r, s;
    ASSERT_TRUE(polarDecomposition(rot, r, s));
    // The tolerance is less than two float steps at 1, so a rotation must come back nearly bit for
    // bit.
    expectNear(r, rot, 2e-7f);
    expectNear(s, Matrix3f::identity(), 2e-7f);
}

TEST(PolarDecomposition, ReflectionGivesProperRotationAndNegativeStretch)
{
    // The determinants are -1, -2 and -5.25. For the first, the orthogonal factor diag(-1, 1, 1)
    // is negated to diag(1, -1, -1), which is a rotation, and the stretch becomes diag(-1, -1,
    // -1); their product is the input again.
    const std::vector<Matrix3f> cases = {
        rows3(-1, 0, 0, 0, 1, 0, 0, 0, 1),
        rows3(1, 0, 0, 0, 1, 0, 0, 0, -2),
        rigidTransform().getUpperLeftMatrix() * rows3(1, 0, 0, 0, -1, 0, 0, 0, 1) *
            rows3(2, 0.5f, 0, 0.5f, 1, 0, 0, 0, 3),
    };
    const std::vector<Matrix3f> expected = numpyRotationFactors(cases);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Matrix3f& m = cases[i];
        ASSERT_LT(m.determinant(), 0.f);
        Matrix3f r, s;
        ASSERT_TRUE(polarDecomposition(m, r, s));
        expectRotation(r, 1e-6f);
        EXPECT_GT(r.determinant(), 0.f);
        EXPECT_LT(s.determinant(), 0.f);
        expectNear(r * s, m, 1e-5f);
        expectNear(r, expected[i], 1e-5f);
    }
}

TEST(PolarDecomposition, GeneralMatricesAgreeWithNumpy)
{
    std::mt19937 rng(11);
    std::vector<Matrix3f> cases;
    for (int trial = 0; trial < 20; ++trial)
        cases.push_back(randomMatrix3(rng));
    const std::vector<Matrix3f> expected = numpyRotationFactors(cases);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Matrix3f& m = cases[i];
        Matrix3f r, s;
        ASSERT_TRUE(polarDecomposition(m, r, s));
        expectRotation(r, 1e-6f);
        expectNear(r * s, m, 1e-5f);
        // The stretch of a proper matrix is symmetric.
        if (m.determinant() > 0)
            expectNear(s, s.transpose(), 1e-5f);
        // This tolerance is wider than the others because a random matrix can lie close to
        // singular, where a small change of input moves the rotation factor much more.
        expectNear(r, expected[i], 1e-4f);
    }
}

TEST(PolarDecomposition, IllConditionedAndLargeMatricesConverge)
{
    // The scales of the first differ by a factor of 1e9 and those of the third by 5e7. The second
    // has a determinant of 1e36, not far below the largest float, about 3.4e38.
    const Matrix3f cases[] = {
        rows3(1e6f, 0, 0, 0, 1e-3f, 0, 0, 0, 1),
        rows3(1e12f, 0, 0, 0, 1e12f, 0, 0, 0, 1e12f),
        rigidTransform().getUpperLeftMatrix() * rows3(1e-4f, 0, 0, 0, 1, 0, 0, 0, 5e3f),
    };
    for (const Matrix3f& m : cases)
    {
        Matrix3f r, s;
        ASSERT_TRUE(polarDecomposition(m, r, s)) << toString(m);
        expectRotation(r, 1e-5f);
    }
}

TEST(PolarDecomposition, SingularOrNanMatrixFailsWithOutputsUntouched)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Matrix3f cases[] = {
        rows3(1, 2, 3, 4, 5, 6, 7, 8, 9),
        rows3(0, 0, 0, 0, 0, 0, 0, 0, 0),
        rows3(1, 0, 0, 0, 1, 0, 0, 0, 0),
        // No element of a NaN iterate ever compares as settled.
        rows3(nan, 0, 0, 0, 1, 0, 0, 0, 1),
    };
    for (const Matrix3f& m : cases)
    {
        // No valid result consists of nines throughout, so these values reveal a write to either
        // output.
        Matrix3f r = rows3(9, 9, 9, 9, 9, 9, 9, 9, 9);
        Matrix3f s = r;
        EXPECT_FALSE(polarDecomposition(m, r, s));
        for (int i = 0; i < 9; ++i)
        {
            EXPECT_EQ(r.e[i], 9.f);
            EXPECT_EQ(s.e[i], 9.f);
        }
    }
}

TEST(PolarDecomposition, OutputMayAliasInput)
{
    const Matrix3f m = rigidTransform().getUpperLeftMatrix() * rows3(2, 0, 0, 0, 3, 0, 0, 0, 4);
    Matrix3f r_expected, s_expected;
    ASSERT_TRUE(polarDecomposition(m, r_expected, s_expected));
    Matrix3f in_place = m;
    Matrix3f s;
    // The rotation replaces the input, while the stretch still depends on the original matrix, so
    // the input has to be kept until both are computed. The comparison uses tolerance 0: aliasing
    // must not alter the arithmetic.
    ASSERT_TRUE(polarDecomposition(in_place, in_place, s));
    expectNear(in_place, r_expected, 0);
    expectNear(s, s_expected, 0);
}

// --- text forms ---

TEST(MatrixTextForms, Table)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    // Vec2f, Vec3f and the matrices print each number in shortest form, with -0 as 0. Vec4f prints
    // its first three in scientific form with seven decimals and only the last in shortest form,
    // and puts a space after each comma.
    const Case cases[] = {
        {toString(Vec2f(1.5f, 2.f)), "(1.5,2)"},
        {toString(Vec2f(-0.f, 0.1f)), "(0,0.1)"},
        {toString(Vec3f(1e-7f, -3.25f, 1e21f)), "(1e-7,-3.25,1e21)"},
        {toString(Vec4f(1, 2, 3, 4)), "(1.0000000E+00, 2.0000000E+00, 3.0000000E+00, 4)"},
        {toString(Vec4f(-0.5f, 0, 123456.f, 0.1f)),
         "(-5.0000000E-01, 0.0000000E+00, 1.2345600E+05, 0.1)"},
        // The float 0.3 widened to double shows its binary value in the eighth digit.
        {toString(Vec4f(0.3f, 1e-10f, 3.4e38f, 1e-7f)),
         "(3.0000001E-01, 1.0000000E-10, 3.4000000E+38, 1e-7)"},
        {toString(Matrix2f::identity()), "|1,0|\n|0,1|"},
        {toString(Matrix2f(0.5f, -2, 1e-7f, 3)), "|0.5,-2|\n|1e-7,3|"},
        {toString(rows3(1, 2, 3, 4, 5, 6, 7, 8, 9.5f)), "|1,2,3|\n|4,5,6|\n|7,8,9.5|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

TEST(MatrixTextForms, Vec4fScientificPartMatchesPythonFormatting)
{
    // The scientific form keeps the sign of -0, as Python does, whereas the shortest form drops
    // it.
    const float values[] = {1.f, -0.f, 0.1f, 1e-30f, 6.02214e23f, -123.456f};
    std::ostringstream cmd;
    cmd << "/usr/bin/python3 -c \"import sys; "
           "print(', '.join('%1.7E' % float(a) for a in sys.argv[1:]))\"";
    for (float x : values)
    {
        char buf[64];
        // Nine significant digits are one more than the eight that the scientific form prints.
        std::snprintf(buf, sizeof(buf), "%.9g", double(x));
        cmd << " " << buf;
    }
    FILE* pipe = popen(cmd.str().c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {0};
    ASSERT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
    pclose(pipe);
    std::string expected(line);
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();

    // Three per Vec4f; w is in shortest form and not compared here.
    const std::string a = toString(Vec4f(values[0], values[1], values[2], 0));
    const std::string b = toString(Vec4f(values[3], values[4], values[5], 0));
    // Removes the opening parenthesis and the four characters ", 0)" at the end, five in all. The
    // count relies on w being 0, which prints as one character.
    const std::string got = a.substr(1, a.size() - 5) + ", " + b.substr(1, b.size() - 5);
    EXPECT_EQ(got, expected);
}

TEST(SmallVectorTypes, LayoutAndConstruction)
{
    const Vec4f v(1, 2, 3, 4);
    EXPECT_EQ(v[0], 1.f);
    EXPECT_EQ(v[3], 4.f);
    float lanes[4];
    // The unaligned store is used because a plain float array need not start on a 16-byte
    // boundary.
    _mm_storeu_ps(lanes, v.v);
    EXPECT_EQ(lanes[2], 3.f);
    EXPECT_EQ(alignof(Vec4f), 16u);

    const Vec2d a(1.5, -2.5);
    const Vec3d b(1, 2, 3);
    EXPECT_EQ(a.y, -2.5);
    EXPECT_EQ(b.z, 3.0);

    const Matrix2d m2(1, 2, 3, 4);
    EXPECT_EQ(m2.elem(1, 0), 3.0);
    const double nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Matrix3d m3(nine);
    // Row 1, column 2 is element 1 * 3 + 2 = 5 in row order, which holds 6.
    EXPECT_EQ(m3.elem(1, 2), 6.0);
    EXPECT_EQ(Matrix3d::identity().elem(2, 2), 1.0);
    EXPECT_EQ(Matrix3d::identity().elem(0, 2), 0.0);
}

} // namespace
