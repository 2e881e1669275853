#pragma once

// In-place two-dimensional real discrete Fourier transform of an n1 x n2 array of doubles given
// as n1 row pointers (n1 >= 2 and n2 >= 4, both powers of two).
//
// isgn >= 0: forward transform. With R and I the real and imaginary parts of
// sum over j1, j2 of a[j1][j2] exp(2 pi i (j1 k1 / n1 + j2 k2 / n2)) the output is packed as
//   a[k1][2 k2] = R[k1][k2], a[k1][2 k2 + 1] = I[k1][k2]        (0 <= k1 < n1, 0 < k2 < n2 / 2)
//   a[k1][0] = R[k1][0], a[k1][1] = I[k1][0],
//   a[n1 - k1][1] = R[k1][n2 / 2], a[n1 - k1][0] = -I[k1][n2 / 2]   (0 < k1 < n1 / 2)
//   a[0][0] = R[0][0], a[0][1] = R[0][n2 / 2], a[n1 / 2][0] = R[n1 / 2][0],
//   a[n1 / 2][1] = R[n1 / 2][n2 / 2].
// isgn < 0: the inverse transform of that packing, not normalised: forward then inverse
// multiplies the data by n1 n2 / 2.
//
// ip (at least 2 + sqrt(max(n1, n2 / 2)) ints, ip[0] = 0 before the first use) and w (at least
// max(n1 / 2, n2 / 4) + n2 / 4 doubles) cache the trigonometric tables: ip[0] is the size of the
// twiddle table, ip[1] that of the cosine table. Later calls of the same or smaller sizes with
// the same ip and w reuse them. Nothing is allocated.
void fft(int n1, int n2, int isgn, double** a, int* ip, double* w);

class TaskManager;

// The same transform with its row and column stages shared among the task manager's workers:
// every element goes through the same operations, so the result is the same to the bit. The
// tables are made on the calling thread; only the stages' tasks are allocated.
void fft(int n1, int n2, int isgn, double** a, int* ip, double* w, TaskManager& task_manager);
