#pragma once

// 3x3 matrix of doubles, row-major: row r, column c at e[3r + c].
class Matrix3d
{
public:
    Matrix3d() = default;
    explicit Matrix3d(const double* row_major_9)
    {
        for (int i = 0; i < 9; ++i)
            e[i] = row_major_9[i];
    }

    static Matrix3d identity()
    {
        const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        return Matrix3d(id);
    }

    double elem(unsigned int row, unsigned int col) const { return e[3 * row + col]; }

    double e[9];
};
