#include "renderer/camera/RealFFT2D.h"

#include "foundation/Task.h"
#include "foundation/TaskManager.h"

#include <cmath>
#include <utility>

// Table layout. With n = max(2 n1, n2) and nw = n / 4, w[0 .. nw) holds e^(i m 4 pi / n) for
// m = 0 .. nw / 2 - 1 as (cos, sin) pairs: a quarter turn in steps fine enough for every complex
// transform used (lengths n1 along columns and n2 / 2 along rows, both at most n / 2). With
// nc = n2 / 4 the cosine table c = w + nw holds c[k] = cos(2 pi k / n2) / 2 for 0 <= k < nc, so
// sin(2 pi k / n2) = 2 c[nc - k] for 0 < k < nc: the twiddles of the real-sequence split.
namespace
{
const double kQuarterPi = 0.7853981633974483;

void makeTwiddleTable(int nw, int* ip, double* w)
{
    ip[0] = nw;
    ip[1] = 1;
    if (nw > 2)
    {
        const int nwh = nw >> 1;
        const double delta = kQuarterPi / nwh;
        w[0] = 1;
        w[1] = 0;
        w[nwh] = std::cos(delta * nwh);
        w[nwh + 1] = w[nwh];
        for (int j = 2; j < nwh; j += 2)
        {
            const double x = std::cos(delta * j);
            const double y = std::sin(delta * j);
            w[j] = x;
            w[j + 1] = y;
            w[nw - j] = y;
            w[nw - j + 1] = x;
        }
    }
}

void makeCosineTable(int nc, int* ip, double* c)
{
    ip[1] = nc;
    if (nc > 1)
    {
        const int nch = nc >> 1;
        const double delta = kQuarterPi / nch;
        c[0] = 0.5;
        c[nch] = 0.5 * std::cos(delta * nch);
        for (int j = 1; j < nch; ++j)
        {
            c[j] = 0.5 * std::cos(delta * j);
            c[nc - j] = 0.5 * std::sin(delta * j);
        }
    }
}

// e^(i m 4 pi / n) for 0 <= m < n / 4 (half a turn): the quarter table and a quarter-turn
// rotation of it.
struct Twiddles
{
    const double* w;
    int quarter; // nw / 2 entries cover a quarter turn

    void get(int m, double& re, double& im) const
    {
        if (m == 0)
        {
            re = 1;
            im = 0;
        }
        else if (m < quarter)
        {
            re = w[2 * m];
            im = w[2 * m + 1];
        }
        else if (m == quarter)
        {
            re = 0;
            im = 1;
        }
        else
        {
            re = -w[2 * (m - quarter) + 1];
            im = w[2 * (m - quarter)];
        }
    }
};

// In-place complex transform of length len of one row (interleaved re, im) with
// exponent sign s (+1 forward, -1 inverse); stride is n / 2 / len in table steps.
void rowComplexFFT(double* x, int len, int table_stride, double s, const Twiddles& tw)
{
    // Bit reversal.
    for (int i = 0, j = 0; i < len; ++i)
    {
        if (i < j)
        {
            std::swap(x[2 * i], x[2 * j]);
            std::swap(x[2 * i + 1], x[2 * j + 1]);
        }
        int bit = len >> 1;
        while (bit > 0 && (j & bit))
        {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    // Radix-2 stages; the twiddle is looked up once per offset within a stage.
    for (int half = 1; half < len; half <<= 1)
    {
        const int step = table_stride * (len / (2 * half));
        for (int k = 0; k < half; ++k)
        {
            double wr, wi;
            tw.get(k * step, wr, wi);
            wi *= s;
            for (int b = k; b < len; b += 2 * half)
            {
                double* p = x + 2 * b;
                double* q = x + 2 * (b + half);
                const double tr = wr * q[0] - wi * q[1];
                const double ti = wr * q[1] + wi * q[0];
                q[0] = p[0] - tr;
                q[1] = p[1] - ti;
                p[0] += tr;
                p[1] += ti;
            }
        }
    }
}

// In-place complex transform along the columns c0 <= c < c1 of the doubles (c0 and c1 even):
// element (r, k) is (a[r][2k], a[r][2k + 1]). Every butterfly runs over a stretch of a row, so
// the inner loops are contiguous; each column sees the same operations whatever the range.
void columnComplexFFT(double** a, int n1, int c0, int c1, int table_stride, double s,
                      const Twiddles& tw)
{
    for (int i = 0, j = 0; i < n1; ++i)
    {
        if (i < j)
        {
            double* p = a[i];
            double* q = a[j];
            for (int k = c0; k < c1; ++k)
                std::swap(p[k], q[k]);
        }
        int bit = n1 >> 1;
        while (bit > 0 && (j & bit))
        {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    for (int half = 1; half < n1; half <<= 1)
    {
        const int step = table_stride * (n1 / (2 * half));
        for (int k = 0; k < half; ++k)
        {
            double wr, wi;
            tw.get(k * step, wr, wi);
            wi *= s;
            for (int b = k; b < n1; b += 2 * half)
            {
                double* p = a[b];
                double* q = a[b + half];
                for (int c = c0; c < c1; c += 2)
                {
                    const double tr = wr * q[c] - wi * q[c + 1];
                    const double ti = wr * q[c + 1] + wi * q[c];
                    q[c] = p[c] - tr;
                    q[c + 1] = p[c + 1] - ti;
                    p[c] += tr;
                    p[c + 1] += ti;
                }
            }
        }
    }
}

// From the half-length transform Z of z_m = x_2m + i x_2m+1 to the spectrum X of the real row x
// (n2 values): X[k] = E[k] + e^(2 pi i k / n2) O[k] with E, O the transforms of the even and
// odd samples. Slot 0 keeps Z[0]; the self-paired k = n2 / 4 needs no change.
void realPostProcess(double* x, int n2, const double* c, int nc)
{
    const int ks = 4 * nc / n2; // the table may have been built for a longer row
    for (int k = 1; k < (n2 >> 2); ++k)
    {
        const int kk = (n2 >> 1) - k;
        const double wr = 2 * c[k * ks], wi = 2 * c[nc - k * ks];
        const double zr = x[2 * k], zi = x[2 * k + 1];
        const double yr = x[2 * kk], yi = x[2 * kk + 1];
        const double er = 0.5 * (zr + yr), ei = 0.5 * (zi - yi);
        const double or_ = 0.5 * (zi + yi), oi = -0.5 * (zr - yr);
        const double tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
        x[2 * k] = er + tr;
        x[2 * k + 1] = ei + ti;
        x[2 * kk] = er - tr;
        x[2 * kk + 1] = -(ei - ti);
    }
}

// The exact inverse of realPostProcess.
void realPreProcess(double* x, int n2, const double* c, int nc)
{
    const int ks = 4 * nc / n2;
    for (int k = 1; k < (n2 >> 2); ++k)
    {
        const int kk = (n2 >> 1) - k;
        const double wr = 2 * c[k * ks], wi = 2 * c[nc - k * ks];
        const double xr = x[2 * k], xi = x[2 * k + 1];
        const double yr = x[2 * kk], yi = x[2 * kk + 1];
        const double er = 0.5 * (xr + yr), ei = 0.5 * (xi - yi);
        const double dr = 0.5 * (xr - yr), di = 0.5 * (xi + yi);
        // O = d e^(-2 pi i k / n2)
        const double or_ = dr * wr + di * wi, oi = di * wr - dr * wi;
        x[2 * k] = er - oi;
        x[2 * k + 1] = ei + or_;
        x[2 * kk] = er + oi;
        x[2 * kk + 1] = -ei + or_;
    }
}

// The tables, the stages of a transform and the ranges they split into: the rows of the
// row stage, the columns of the column stage. Each element goes through the same operations
// however the ranges are cut, so the transform's result does not depend on the cuts.
struct Plan
{
    Plan(int n1_, int n2_, int isgn_, double** a_, int* ip, double* w)
        : n1(n1_), n2(n2_), forward(isgn_ >= 0), a(a_)
    {
        const int n = 2 * n1 > n2 ? 2 * n1 : n2;
        if (n > 4 * ip[0])
            makeTwiddleTable(n >> 2, ip, w);
        const int nw = ip[0];
        if (n2 > 4 * ip[1])
            makeCosineTable(n2 >> 2, ip, w + nw);
        c = w + nw;
        nc = ip[1];
        tw = Twiddles{w, nw >> 1};
        // Table index m stands for the angle m pi / nw (nw maybe from a larger earlier call).
        row_len = n2 >> 1;
        row_stride = 2 * nw / row_len;
        col_stride = 2 * nw / n1;
    }

    void rows(int begin, int end) const
    {
        for (int i = begin; i < end; ++i)
            if (forward)
            {
                rowComplexFFT(a[i], row_len, row_stride, 1.0, tw);
                if (n2 > 4)
                    realPostProcess(a[i], n2, c, nc);
                const double x0 = a[i][0], x1 = a[i][1];
                a[i][0] = x0 + x1;
                a[i][1] = x0 - x1;
            }
            else
            {
                a[i][1] = 0.5 * (a[i][0] - a[i][1]);
                a[i][0] -= a[i][1];
                if (n2 > 4)
                    realPreProcess(a[i], n2, c, nc);
                rowComplexFFT(a[i], row_len, row_stride, -1.0, tw);
            }
    }

    // Complex columns begin <= k < end.
    void columns(int begin, int end) const
    {
        columnComplexFFT(a, n1, 2 * begin, 2 * end, col_stride, forward ? 1.0 : -1.0, tw);
    }

    // The packing of the first two columns: after the column stage forward, before it inverse.
    void packFirstColumns() const
    {
        for (int i = 1; i < (n1 >> 1); ++i)
        {
            const int j = n1 - i;
            if (forward)
            {
                a[j][0] = 0.5 * (a[i][0] - a[j][0]);
                a[i][0] -= a[j][0];
                a[j][1] = 0.5 * (a[i][1] + a[j][1]);
                a[i][1] -= a[j][1];
            }
            else
            {
                const double x = a[i][0] - a[j][0];
                a[i][0] += a[j][0];
                a[j][0] = x;
                const double y = a[j][1] - a[i][1];
                a[i][1] += a[j][1];
                a[j][1] = y;
            }
        }
    }

    int n1, n2;
    bool forward;
    double** a;
    const double* c;
    int nc;
    Twiddles tw;
    int row_len, row_stride, col_stride;
};

class RowsTask : public Vestra::Task
{
public:
    RowsTask(const Plan& plan_, size_t begin_, size_t end_) : plan(&plan_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override { plan->rows((int)begin, (int)end); }

private:
    const Plan* plan;
    size_t begin, end;
};

class ColumnsTask : public Vestra::Task
{
public:
    ColumnsTask(const Plan& plan_, size_t begin_, size_t end_)
        : plan(&plan_), begin(begin_), end(end_)
    {
    }
    void run(size_t) override { plan->columns((int)begin, (int)end); }

private:
    const Plan* plan;
    size_t begin, end;
};
} // namespace

void fft(int n1, int n2, int isgn, double** a, int* ip, double* w)
{
    const Plan plan(n1, n2, isgn, a, ip, w);
    if (plan.forward)
    {
        plan.rows(0, n1);
        plan.columns(0, n2 / 2);
        plan.packFirstColumns();
    }
    else
    {
        plan.packFirstColumns();
        plan.columns(0, n2 / 2);
        plan.rows(0, n1);
    }
}

void fft(int n1, int n2, int isgn, double** a, int* ip, double* w, TaskManager& task_manager)
{
    const Plan plan(n1, n2, isgn, a, ip, w);
    if (plan.forward)
    {
        task_manager.runParallelForTasks<RowsTask>(plan, 0, (size_t)n1);
        task_manager.runParallelForTasks<ColumnsTask>(plan, 0, (size_t)(n2 / 2));
        plan.packFirstColumns();
    }
    else
    {
        plan.packFirstColumns();
        task_manager.runParallelForTasks<ColumnsTask>(plan, 0, (size_t)(n2 / 2));
        task_manager.runParallelForTasks<RowsTask>(plan, 0, (size_t)n1);
    }
}
