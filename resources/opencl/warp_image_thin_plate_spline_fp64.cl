// Warps a 16-bit image onto a crop of a whole-world equirectangular grid through a
// thin-plate spline from (longitude, latitude) to source pixel, in double precision.
// Repeats the CPU back-end operation for operation (no contraction into fused
// multiply-adds, the same logarithm, the same order of sums), so both draw the same pixels.
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

// ln(s) for s > 0 within 1e-12: the exponent split off, the mantissa brought into
// [sqrt(2)/2, sqrt(2)), ln((1 + t) / (1 - t)) with t = f / (2 + f) as a short series.
double approx_log(double s)
{
    long bits = as_long(s);
    long high = (bits >> 32) & 0xffffffffL;
    long mantissa_high = high & 0x000fffffL;
    long carry = (mantissa_high + 0x95f64L) & 0x100000L;
    long m_bits = ((mantissa_high | (carry ^ 0x3ff00000L)) << 32) | (bits & 0xffffffffL);
    double m = as_double(m_bits);
    double k_ln2 = convert_double((high & 0x7ff00000L) + carry - 0x3ff00000L) * (0.6931471805599453 / 1048576.0);
    double f = m - 1.0;
    double t = f / (2.0 + f);
    double z = t * t;
    double w = z * z;
    double r = z * (0.6666666666666735 + w * (0.2857142874366239 + w * 0.1818357216161805)) +
               w * (0.3999999999940942 + w * (0.22222198432149784 + w * 0.15313837699209373));
    return k_ln2 + f - t * (f - r);
}

double kernel_term(double dx, double dy)
{
    double s = dx * dx + dy * dy;
    return s * approx_log(s);
}

// The spline at (x, y): affine part plus one radial term per point, summed in blocks of
// four as the CPU does.
void spline_at(double x, double y, int n, __global const double *px, __global const double *py,
               __global const double *c1, __global const double *c2, double xmean, double ymean, double *sx, double *sy)
{
    double xc = x - xmean, yc = y - ymean;
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    int blocked = n - n % 4;
    for (int i = 0; i < blocked; i += 4)
    {
        double u0 = kernel_term(px[i] - xc, py[i] - yc);
        double u1 = kernel_term(px[i + 1] - xc, py[i + 1] - yc);
        double u2 = kernel_term(px[i + 2] - xc, py[i + 2] - yc);
        double u3 = kernel_term(px[i + 3] - xc, py[i + 3] - yc);
        a0 += c1[i + 3] * u0;
        a1 += c1[i + 4] * u1;
        a2 += c1[i + 5] * u2;
        a3 += c1[i + 6] * u3;
        b0 += c2[i + 3] * u0;
        b1 += c2[i + 4] * u1;
        b2 += c2[i + 5] * u2;
        b3 += c2[i + 6] * u3;
    }
    double total1 = (a0 + a1) + (a2 + a3);
    double total2 = (b0 + b1) + (b2 + b3);
    for (int i = blocked; i < n; i++)
    {
        double u = kernel_term(px[i] - xc, py[i] - yc);
        total1 += c1[i + 3] * u;
        total2 += c2[i + 3] * u;
    }
    *sx = c1[0] + c1[1] * xc + c1[2] * yc + total1;
    *sy = c2[0] + c2[1] * xc + c2[2] * yc + total2;
}

// Bilinear sample of one channel between the pixels around (x, y) (0 <= x < w, 0 <= y < h):
// the last row and column take the pixel itself; in a 4-channel image colour is weighted
// by the neighbours' alpha.
int bilinear(__global const ushort *img, int w, int h, int channels, int channel, double x, double y)
{
    long x0 = (long)x, y0 = (long)y;
    double fx = x - (double)x0, fy = y - (double)y0;
    long plane = (long)w * h;
    long base = (long)channel * plane;
    long i = y0 * w + x0;
    int q00 = img[base + i];
    if (x0 == w - 1 || y0 == h - 1)
        return q00;
    int q10 = img[base + i + 1];
    int q01 = img[base + i + w];
    int q11 = img[base + i + w + 1];
    bool alpha = channels == 4 && channel != 3;
    float a00 = 1, a10 = 1, a01 = 1, a11 = 1;
    if (alpha)
    {
        long abase = 3 * plane;
        a00 = (float)img[abase + i] / 65535.0f;
        a10 = (float)img[abase + i + 1] / 65535.0f;
        a01 = (float)img[abase + i + w] / 65535.0f;
        a11 = (float)img[abase + i + w + 1] / 65535.0f;
        q00 = (int)(q00 * a00);
        q10 = (int)(q10 * a10);
        q01 = (int)(q01 * a01);
        q11 = (int)(q11 * a11);
    }
    double s = q00 * (1 - fx) * (1 - fy) + q10 * fx * (1 - fy) + q01 * fy * (1 - fx) + q11 * fx * fy;
    int v = (int)s;
    v = v > 65535 ? 65535 : (v < 0 ? 0 : v);
    if (alpha)
    {
        double weight = a00 * (1 - fx) * (1 - fy) + a10 * fx * (1 - fy) + a01 * (1 - fx) * fy + a11 * fx * fy;
        if (!(weight > 0))
            return 0;
        v = (int)(v / weight);
    }
    return v;
}

void shift_latlon_by_lat(double *lat, double *lon, double shift)
{
    if (shift == 0)
        return;
    double la = *lat * 0.017453292519943295, lo = *lon * 0.017453292519943295, s = shift * 0.017453292519943295;
    double x = cos(la) * cos(lo), y = cos(la) * sin(lo), z = sin(la);
    double xr = x * cos(s) + z * sin(s);
    double zr = z * cos(s) - x * sin(s);
    *lon = atan2(y, xr) * 57.29577951308232;
    *lat = atan2(zr, sqrt(xr * xr + y * y)) * 57.29577951308232;
}

double lon_shift(double lon, double shift)
{
    if (shift == 0)
        return lon;
    double r = lon + shift;
    if (r > 180)
        r -= 360;
    if (r < -180)
        r += 360;
    return r;
}

// settings: grid width, grid height, source width, source height, source channels, output
// channels, crop y_min, y_max, x_min, x_max, longitude shift, latitude shift.
__kernel void warp_image_thin_plate_spline(__global ushort *map, __global const ushort *img, __global const int *tps_npoints,
                                           __global const double *tps_x, __global const double *tps_y,
                                           __global const double *tps_coefs1, __global const double *tps_coefs2,
                                           __global const double *tps_xmean, __global const double *tps_ymean,
                                           __global const int *settings)
{
    int grid_w = settings[0], grid_h = settings[1], src_w = settings[2], src_h = settings[3];
    int src_c = settings[4], out_c = settings[5];
    int y_min = settings[6], y_max = settings[7], x_min = settings[8], x_max = settings[9];
    int shift_lon = settings[10], shift_lat = settings[11];
    long width = (long)x_max - x_min, height = (long)y_max - y_min;
    long pixels = width * height;
    int n = tps_npoints[0];
    double xmean = tps_xmean[0], ymean = tps_ymean[0];

    for (long i = get_global_id(0); i < pixels; i += get_global_size(0))
    {
        long c = i % width, r = i / width;
        double lat = 90.0 - (double)(y_min + r) / (double)grid_h * 180.0;
        double lon = (double)(c + x_min) / (double)grid_w * 360.0 - 180.0;
        shift_latlon_by_lat(&lat, &lon, shift_lat);
        lon = lon_shift(lon, shift_lon);
        double sx, sy;
        spline_at(lon, lat, n, tps_x, tps_y, tps_coefs1, tps_coefs2, xmean, ymean, &sx, &sy);
        if (!isfinite(sx) || !isfinite(sy) || sx < 0 || sy < 0 || sx >= (double)src_w || sy >= (double)src_h)
            continue;
        long plane = pixels;
        if (out_c == 4)
        {
            if (src_c == 1)
            {
                ushort v = (ushort)bilinear(img, src_w, src_h, src_c, 0, sx, sy);
                map[i] = v;
                map[plane + i] = v;
                map[2 * plane + i] = v;
            }
            else if (src_c == 3 || src_c == 4)
            {
                for (int k = 0; k < 3; k++)
                    map[k * plane + i] = (ushort)bilinear(img, src_w, src_h, src_c, k, sx, sy);
            }
            map[3 * plane + i] = src_c == 4 ? (ushort)bilinear(img, src_w, src_h, src_c, 3, sx, sy) : 65535;
        }
        else
        {
            for (int k = 0; k < out_c; k++)
                map[k * plane + i] = (ushort)bilinear(img, src_w, src_h, src_c, k, sx, sy);
        }
    }
}
