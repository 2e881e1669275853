#include "foundation/Matrix3f.h"

#include "foundation/StringUtils.h"

#include <cmath>

namespace
{

// Cofactor matrix (not transposed): c_rc = (-1)^(r+c) times the minor of m_rc.
Matrix3f cofactors(const Matrix3f& m)
{
    const float* e = m.e;
    const float c[9] = {
        e[4] * e[8] - e[5] * e[7], e[5] * e[6] - e[3] * e[8], e[3] * e[7] - e[4] * e[6],
        e[2] * e[7] - e[1] * e[8], e[0] * e[8] - e[2] * e[6], e[1] * e[6] - e[0] * e[7],
        e[1] * e[5] - e[2] * e[4], e[2] * e[3] - e[0] * e[5], e[0] * e[4] - e[1] * e[3]};
    return Matrix3f(c);
}

// Newton's iteration for the orthogonal factor converges quadratically once
// near; even an input scaled by 1e38 needs only about 130 halving steps first.
// The bound only stops NaN input (whose elements never compare as settled)
// from looping for ever.
const int MAX_POLAR_ITERATIONS = 1000;

} // namespace

bool Matrix3f::inverse(Matrix3f& out) const
{
    const float det = determinant();
    if (det == 0)
        return false;
    const float recip = 1 / det;
    const Matrix3f cof = cofactors(*this);
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            out.elem(r, c) = cof.elem(c, r) * recip;
    return true;
}

Matrix3f operator*(const Matrix3f& a, const Matrix3f& b)
{
    Matrix3f p;
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            p.elem(r, c) = a.elem(r, 0) * b.elem(0, c) + a.elem(r, 1) * b.elem(1, c) +
                           a.elem(r, 2) * b.elem(2, c);
    return p;
}

bool polarDecomposition(const Matrix3f& m, Matrix3f& rotation_out, Matrix3f& stretch_out)
{
    Matrix3f q = m;
    for (int iteration = 0;; ++iteration)
    {
        if (iteration == MAX_POLAR_ITERATIONS)
            return false;
        const float det = q.determinant();
        if (det == 0)
            return false;
        // cof(Q) / det is the inverse transpose of Q.
        const Matrix3f cof = cofactors(q);
        const float recip = 1 / det;
        Matrix3f next;
        bool settled = true;
        for (int i = 0; i < 9; ++i)
        {
            next.e[i] = (q.e[i] + cof.e[i] * recip) * 0.5f;
            if (!(std::fabs(next.e[i] - q.e[i]) <= 2.0e-7f))
                settled = false;
        }
        q = next;
        if (settled)
            break;
    }

    if (q.determinant() < 0)
        for (int i = 0; i < 9; ++i)
            q.e[i] = -q.e[i];

    // Form the stretch before writing either output: they may alias m.
    const Matrix3f stretch = q.transpose() * m;
    rotation_out = q;
    stretch_out = stretch;
    return true;
}

std::string toString(const Matrix3f& m)
{
    std::string s;
    for (unsigned int r = 0; r < 3; ++r)
    {
        if (r > 0)
            s += "\n";
        s += "|" + StringUtils::floatToString(m.elem(r, 0)) + "," +
             StringUtils::floatToString(m.elem(r, 1)) + "," +
             StringUtils::floatToString(m.elem(r, 2)) + "|";
    }
    return s;
}
