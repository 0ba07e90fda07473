#include "image/thin_plate_spline.h"
#include "core/exception.h"
#include "core/logger.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            // Kernel of the spline, U(s) = s ln s of the squared distance s, U(0) = 0.
            inline double kernel(double s) { return s == 0 ? 0.0 : s * std::log(s); }

            // LU factorisation with partial pivoting of the m x m row-major matrix, in place:
            // unit lower factor below the diagonal, upper factor on and above it, rows
            // exchanged as pivoting picks them (perm records where each row came from). The
            // columns are taken in panels so that the update of the remaining rows streams
            // each of them once per panel rather than once per column: the matrix of a
            // thousand points does not fit in cache. Pivots are chosen as in the column-by-
            // column method. Fails (and says why) on a pivot at or below eps.
            bool lu_factorise(std::vector<double> &a, size_t m, std::vector<int> &perm, double eps)
            {
                constexpr size_t PANEL = 32;
                for (size_t i = 0; i < m; i++)
                    perm[i] = (int)i;
                for (size_t k0 = 0; k0 < m; k0 += PANEL)
                {
                    const size_t k1 = std::min(k0 + PANEL, m);
                    // Factor the panel's columns, updating only inside the panel.
                    for (size_t k = k0; k < k1 && k + 1 < m; k++)
                    {
                        size_t pivot = k;
                        double best = std::fabs(a[k * m + k]);
                        for (size_t i = k + 1; i < m; i++)
                            if (std::fabs(a[i * m + k]) > best)
                            {
                                best = std::fabs(a[i * m + k]);
                                pivot = i;
                            }
                        if (best <= eps)
                        {
                            logger->error("TPS : Maxtrix not invertible!");
                            return false;
                        }
                        if (pivot != k)
                        {
                            std::swap_ranges(a.begin() + k * m, a.begin() + (k + 1) * m, a.begin() + pivot * m);
                            std::swap(perm[k], perm[pivot]);
                        }
                        const double *row_k = &a[k * m];
                        for (size_t i = k + 1; i < m; i++)
                        {
                            double *row_i = &a[i * m];
                            const double l = row_i[k] / row_k[k];
                            row_i[k] = l;
                            for (size_t j = k + 1; j < k1; j++)
                                row_i[j] -= l * row_k[j];
                        }
                    }
                    if (k1 >= m)
                        break;
                    // The panel's rows right of it: apply the unit lower factor of the panel.
                    for (size_t r = k0 + 1; r < k1; r++)
                    {
                        double *row_r = &a[r * m];
                        for (size_t p = k0; p < r; p++)
                        {
                            const double l = row_r[p];
                            const double *row_p = &a[p * m];
                            for (size_t j = k1; j < m; j++)
                                row_r[j] -= l * row_p[j];
                        }
                    }
                    // Every row below: subtract the panel's contribution in one pass per row.
                    for (size_t i = k1; i < m; i++)
                    {
                        double *row_i = &a[i * m];
                        size_t p = k0;
                        // Four panel rows per pass keep the target row in registers longer.
                        for (; p + 4 <= k1; p += 4)
                        {
                            const double l0 = row_i[p], l1 = row_i[p + 1], l2 = row_i[p + 2], l3 = row_i[p + 3];
                            const double *r0 = &a[p * m], *r1 = r0 + m, *r2 = r1 + m, *r3 = r2 + m;
                            for (size_t j = k1; j < m; j++)
                                row_i[j] -= l0 * r0[j] + l1 * r1[j] + l2 * r2[j] + l3 * r3[j];
                        }
                        for (; p < k1; p++)
                        {
                            const double l = row_i[p];
                            const double *row_p = &a[p * m];
                            for (size_t j = k1; j < m; j++)
                                row_i[j] -= l * row_p[j];
                        }
                    }
                }
                return true;
            }

            // ln(s) for s > 0 within 1e-12, four lanes at once for the evaluation loop: the
            // exponent is split off, the mantissa brought into [sqrt(2)/2, sqrt(2)) (adding
            // 0x95f64 to the mantissa bits carries into bit 20 exactly for mantissas from
            // sqrt(2) up, which are then halved), and ln((1 + t) / (1 - t)) with t = f / (2 + f)
            // summed as a short series. Every lane does the same IEEE operations whatever the
            // instruction set, so all builds (and the OpenCL kernel) give identical results.
            typedef double v4d __attribute__((vector_size(32)));
            typedef uint64_t v4u __attribute__((vector_size(32)));

            // (Vectors pass by reference: a 32-byte vector by value would change the calling
            // convention between the SSE2 and the AVX2 builds.)
            __attribute__((always_inline)) inline void approx_log4(const v4d &s, v4d &out)
            {
                v4u bits;
                std::memcpy(&bits, &s, sizeof(bits));
                const v4u high = bits >> 32;
                const v4u mantissa_high = high & 0x000fffff;
                const v4u carry = (mantissa_high + 0x95f64) & 0x100000;
                const v4u m_bits = ((mantissa_high | (carry ^ 0x3ff00000)) << 32) | (bits & 0xffffffff);
                v4d m;
                std::memcpy(&m, &m_bits, sizeof(m));
                // The exponent difference, a multiple of 2^20 of magnitude below 2^31, turned
                // into a double exactly: added to the bits of 1.5 * 2^52, whose unit is 1.
                const v4u e_bits = (high & 0x7ff00000) + carry - 0x3ff00000 + 0x4338000000000000ULL;
                v4d e;
                std::memcpy(&e, &e_bits, sizeof(e));
                const v4d k_ln2 = (e - 6755399441055744.0) * (0.6931471805599453 / 1048576.0);
                const v4d f = m - 1.0;
                const v4d t = f / (2.0 + f);
                const v4d z = t * t;
                const v4d w = z * z;
                const v4d r = z * (0.6666666666666735 + w * (0.2857142874366239 + w * 0.1818357216161805)) +
                              w * (0.3999999999940942 + w * (0.22222198432149784 + w * 0.15313837699209373));
                out = k_ln2 + f - t * (f - r);
            }

            // s ln s. No branch: at s = 0 the approximation stays finite (about -709), so the
            // product is 0.
            __attribute__((always_inline)) inline void fast_kernel4(const v4d &s, v4d &out)
            {
                v4d log;
                approx_log4(s, log);
                out = s * log;
            }
            // One lane of the same: every term of a surface goes through one formula, which an
            // OpenCL device can then repeat exactly.
            __attribute__((always_inline)) inline double fast_kernel(double s)
            {
                const v4d v = {s, s, s, s};
                v4d out;
                fast_kernel4(v, out);
                return out[0];
            }

            // The clones are chosen by a resolver the loader runs before any sanitizer runtime
            // is set up; an instrumented resolver crashes the program at load, so sanitized
            // builds keep the default clone alone.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TESSARY_AVX2_CLONE
#else
#define TESSARY_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#endif

            // The radial terms of a surface at centred (xc, yc), four points at a time with one
            // running sum per lane, lanes added pairwise, the remainder one by one. Compiled
            // for AVX2 too: the same operations on wider registers.
            TESSARY_AVX2_CLONE void surface_terms(int n, const double *px, const double *py, const double *w0,
                                                                                const double *w1, double xc, double yc, double &total0,
                                                                                double &total1)
            {
                const int blocked = n - n % 4;
                v4d sum0 = {0, 0, 0, 0}, sum1 = {0, 0, 0, 0};
                for (int i = 0; i < blocked; i += 4)
                {
                    v4d x, y, a, b;
                    std::memcpy(&x, px + i, sizeof(x));
                    std::memcpy(&y, py + i, sizeof(y));
                    std::memcpy(&a, w0 + i, sizeof(a));
                    std::memcpy(&b, w1 + i, sizeof(b));
                    x -= xc;
                    y -= yc;
                    const v4d r2 = x * x + y * y;
                    v4d u;
                    fast_kernel4(r2, u);
                    sum0 += a * u;
                    sum1 += b * u;
                }
                total0 = (sum0[0] + sum0[1]) + (sum0[2] + sum0[3]);
                total1 = (sum1[0] + sum1[1]) + (sum1[2] + sum1[3]);
                for (int i = blocked; i < n; i++)
                {
                    const double dx = px[i] - xc, dy = py[i] - yc;
                    const double u = fast_kernel(dx * dx + dy * dy);
                    total0 += w0[i] * u;
                    total1 += w1[i] * u;
                }
            }

            template <typename T>
            bool grow_array(T *&array, int entries)
            {
                void *bigger = std::realloc(array, sizeof(T) * (size_t)entries);
                if (bigger == nullptr)
                    return false;
                array = (T *)bigger;
                return true;
            }
        } // namespace

        VizGeorefSpline2D::VizGeorefSpline2D(int var_count) : var_count(var_count)
        {
            if (var_count < 1 || var_count > 2)
                throw TESSARY_ERROR("A spline interpolates 1 or 2 values!");
            grow_points();
        }

        VizGeorefSpline2D::~VizGeorefSpline2D()
        {
            std::free(px);
            std::free(py);
            for (int v = 0; v < 2; v++)
            {
                std::free(values[v]);
                std::free(coefs[v]);
            }
            std::free(line_pos);
            std::free(taken);
            std::free(order);
        }

        int VizGeorefSpline2D::grow_points()
        {
            if (capacity > (INT_MAX - 5) / 2)
                return 0;
            const int new_capacity = 2 * capacity + 2;
            const int entries = new_capacity + 3;
            if (!grow_array(px, entries) || !grow_array(py, entries) || !grow_array(line_pos, entries) ||
                !grow_array(taken, entries) || !grow_array(order, entries))
                return 0;
            for (int v = 0; v < var_count; v++)
                if (!grow_array(values[v], entries) || !grow_array(coefs[v], entries))
                    return 0;
            if (capacity == 0)
                for (int v = 0; v < var_count; v++)
                    for (int i = 0; i < 3; i++)
                        values[v][i] = coefs[v][i] = 0;
            capacity = new_capacity;
            return 1;
        }

        int VizGeorefSpline2D::add_point(double x, double y, const double *point_values)
        {
            kind = KIND_UNSOLVED;
            if (point_count == capacity && !grow_points())
                return 0;
            px[point_count] = x;
            py[point_count] = y;
            for (int v = 0; v < var_count; v++)
                values[v][point_count + 3] = point_values[v];
            point_count++;
            return 1;
        }

        int VizGeorefSpline2D::solve()
        {
            const int n = point_count;
            if (n < 1)
            {
                kind = KIND_EMPTY;
                return 0;
            }
            if (n == 1)
            {
                kind = KIND_CONSTANT;
                return 1;
            }
            if (n == 2)
            {
                const double dx = px[1] - px[0], dy = py[1] - py[0];
                const double d = dx * dx + dy * dy;
                if (d == 0)
                    return 0;
                dir_x = dx / d;
                dir_y = dy / d;
                kind = KIND_SEGMENT;
                return 2;
            }

            double xmin = px[0], xmax = px[0], ymin = py[0], ymax = py[0];
            double sum_x = 0, sum_y = 0, sum_x2 = 0, sum_y2 = 0, sum_xy = 0;
            for (int i = 0; i < n; i++)
            {
                xmin = std::min(xmin, px[i]);
                xmax = std::max(xmax, px[i]);
                ymin = std::min(ymin, py[i]);
                ymax = std::max(ymax, py[i]);
                sum_x += px[i];
                sum_y += py[i];
                sum_x2 += px[i] * px[i];
                sum_y2 += py[i] * py[i];
                sum_xy += px[i] * py[i];
            }
            const double sxx = sum_x2 - sum_x * sum_x / n;
            const double syy = sum_y2 - sum_y * sum_y / n;
            const double sxy = sum_xy - sum_x * sum_y / n;

            if (sxx * syy == 0)
            {
                logger->error("TPS : Degenerate system. Computation aborted");
                return 0;
            }
            if (xmax - xmin < 0.001 * (ymax - ymin) || ymax - ymin < 0.001 * (xmax - xmin) ||
                std::fabs(sxy * sxy / (sxx * syy)) > 0.99)
                return solve_polyline(sum_x, sum_y, sxx, syy, sxy);
            return solve_surface(sum_x, sum_y);
        }

        int VizGeorefSpline2D::solve_polyline(double, double, double sxx, double syy, double sxy)
        {
            const int n = point_count;
            // Positions are measured along the principal axis of the points, which follows the
            // line whatever its slope: a direction built from the spreads alone would lose the
            // sign of the slope and put every point of a falling line at the same position.
            const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
            dir_x = std::cos(angle);
            dir_y = std::sin(angle);
            for (int i = 0; i < n; i++)
            {
                line_pos[i] = dir_x * (px[i] - px[0]) + dir_y * (py[i] - py[0]);
                taken[i] = 0;
            }
            // Ascending positions, the lowest index first among equal ones, by a stable sort. A
            // position that is not a number compares neither below nor above any other: such
            // a point takes the next slot once it is the lowest index still waiting, as a pick
            // of the smallest waiting position slot by slot places it.
            std::vector<int> by_position;
            by_position.reserve(n);
            for (int i = 0; i < n; i++)
                if (!std::isnan(line_pos[i]))
                    by_position.push_back(i);
            std::stable_sort(by_position.begin(), by_position.end(), [this](int a, int b) { return line_pos[a] < line_pos[b]; });
            positions_ordered = (int)by_position.size() == n;
            int lowest_waiting = 0;
            size_t next_by_position = 0;
            for (int slot = 0; slot < n; slot++)
            {
                while (taken[lowest_waiting])
                    lowest_waiting++;
                const int next = std::isnan(line_pos[lowest_waiting]) ? lowest_waiting : by_position[next_by_position++];
                taken[next] = 1;
                order[slot] = next;
            }
            kind = KIND_POLYLINE;
            return 3;
        }

        int VizGeorefSpline2D::solve_surface(double sum_x, double sum_y)
        {
            const int n = point_count;
            eq_count = n + 3;
            if (eq_count > INT_MAX / eq_count)
            {
                logger->error("TPS : Too many coefficients. Computation aborted");
                return 0;
            }

            const size_t m = eq_count;
            std::vector<double> a(m * m, 0.0);
            std::vector<double> rhs(m * var_count);
            std::vector<int> perm(m);

            mean_x = sum_x / n;
            mean_y = sum_y / n;
            for (int i = 0; i < n; i++)
            {
                px[i] -= mean_x;
                py[i] -= mean_y;
            }
            for (int i = 0; i < n; i++)
            {
                const size_t r = i + 3;
                a[0 * m + r] = a[r * m + 0] = 1;
                a[1 * m + r] = a[r * m + 1] = px[i];
                a[2 * m + r] = a[r * m + 2] = py[i];
                for (int j = i; j < n; j++)
                {
                    const double dx = px[i] - px[j], dy = py[i] - py[j];
                    a[r * m + j + 3] = a[(j + 3) * m + r] = kernel(dx * dx + dy * dy);
                }
            }
            for (int v = 0; v < var_count; v++)
                for (size_t i = 0; i < m; i++)
                    rhs[v * m + i] = values[v][i];

            bool failed = false;
            try
            {
                double largest = 0;
                for (double e : a)
                    largest = std::max(largest, std::fabs(e));
                const double eps = (double)m * largest * 0x1p-52;
                failed = !lu_factorise(a, m, perm, eps);
                if (!failed && std::fabs(a[(m - 1) * m + (m - 1)]) <= eps)
                {
                    logger->error("TPS : Matrix not invertible (final pivot)!");
                    failed = true;
                }
                if (!failed)
                    for (int v = 0; v < var_count; v++)
                    {
                        std::vector<double> solution(m);
                        for (size_t i = 0; i < m; i++)
                        {
                            double sum = rhs[v * m + perm[i]];
                            for (size_t j = 0; j < i; j++)
                                sum -= a[i * m + j] * solution[j];
                            solution[i] = sum;
                        }
                        for (size_t i = m; i-- > 0;)
                        {
                            double sum = solution[i];
                            for (size_t j = i + 1; j < m; j++)
                                sum -= a[i * m + j] * solution[j];
                            solution[i] = sum / a[i * m + i];
                        }
                        for (size_t i = 0; i < m; i++)
                            rhs[v * m + i] = solution[i];
                    }
            }
            catch (const std::exception &e)
            {
                logger->error("%s", e.what());
                failed = true;
            }
            if (failed)
            {
                logger->error("TPS : Solve failed (singular/degenerate GCPs) - transform unusable");
                return 0;
            }

            for (double c : rhs)
                if (!std::isfinite(c))
                {
                    logger->error("TPS : Solve produced non-finite coefficients - transform unusable");
                    return 0;
                }
            for (int v = 0; v < var_count; v++)
                std::copy(rhs.begin() + v * m, rhs.begin() + (v + 1) * m, coefs[v]);
            kind = KIND_SURFACE;
            return 4;
        }

        int VizGeorefSpline2D::get_point(double x, double y, double *out) const
        {
            switch (kind)
            {
            case KIND_EMPTY:
                for (int v = 0; v < var_count; v++)
                    out[v] = 0;
                return 1;
            case KIND_CONSTANT:
                for (int v = 0; v < var_count; v++)
                    out[v] = values[v][3];
                return 1;
            case KIND_SEGMENT:
            {
                const double a = (x - px[0]) * dir_x + (y - py[0]) * dir_y;
                for (int v = 0; v < var_count; v++)
                    out[v] = (1 - a) * values[v][3] + a * values[v][4];
                return 1;
            }
            case KIND_POLYLINE:
                eval_polyline(x, y, out);
                return 1;
            case KIND_SURFACE:
                eval_surface(x, y, out);
                return 1;
            case KIND_UNSOLVED:
                logger->error("A point was added after the last solve. NO interpolation - return values are zero");
                for (int v = 0; v < var_count; v++)
                    out[v] = 0;
                return 0;
            default:
                return 0;
            }
        }

        bool VizGeorefSpline2D::get_surface_terms(SurfaceTerms &terms) const
        {
            if (kind != KIND_SURFACE)
                return false;
            terms.points = point_count;
            terms.point_x = px;
            terms.point_y = py;
            terms.coefs[0] = coefs[0];
            terms.coefs[1] = coefs[var_count - 1];
            terms.mean_x = mean_x;
            terms.mean_y = mean_y;
            return true;
        }

        void VizGeorefSpline2D::eval_polyline(double x, double y, double *out) const
        {
            const int n = point_count;
            const double t = dir_x * (x - px[0]) + dir_y * (y - py[0]);
            int left = order[0], right = order[1];
            if (t <= line_pos[order[0]])
            {
                // before the first point: the first segment, extended
            }
            else if (t >= line_pos[order[n - 1]])
            {
                left = order[n - 2];
                right = order[n - 1];
            }
            else if (std::isnan(t))
            {
                // no segment holds it: the first one
            }
            else if (positions_ordered)
            {
                // Strictly inside: the first point at or beyond t ends the segment, and it is
                // not the first point.
                int low = 1, high = n - 1;
                while (low < high)
                {
                    const int middle = low + (high - low) / 2;
                    if (t <= line_pos[order[middle]])
                        high = middle;
                    else
                        low = middle + 1;
                }
                left = order[low - 1];
                right = order[low];
            }
            else
                for (int r = 1; r < n; r++)
                    if (line_pos[order[r - 1]] <= t && t <= line_pos[order[r]])
                    {
                        left = order[r - 1];
                        right = order[r];
                        break;
                    }
            // Two points at one position make a segment of no length: take the first one's values.
            const double span = line_pos[right] - line_pos[left];
            const double f = span != 0 ? (t - line_pos[left]) / span : 0.0;
            for (int v = 0; v < var_count; v++)
                out[v] = (1 - f) * values[v][left + 3] + f * values[v][right + 3];
        }

        void VizGeorefSpline2D::eval_surface(double x, double y, double *out) const
        {
            const double xc = x - mean_x, yc = y - mean_y;
            double total0, total1;
            surface_terms(point_count, px, py, coefs[0] + 3, coefs[var_count - 1] + 3, xc, yc, total0, total1);
            out[0] = coefs[0][0] + coefs[0][1] * xc + coefs[0][2] * yc + total0;
            if (var_count == 2)
                out[1] = coefs[1][0] + coefs[1][1] * xc + coefs[1][2] * yc + total1;
        }
    } // namespace projection
} // namespace corvane
