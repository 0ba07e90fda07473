// Warps a 16-bit image onto a crop of a whole-world equirectangular grid through a
// thin-plate spline from (longitude, latitude) to source pixel, in single precision (for
// devices without, or slow at, double precision). Draws what the CPU back-end draws within
// the rounding of single precision.

// ln(s) for s > 0 to single precision: the exponent split off, the mantissa brought into
// [sqrt(2)/2, sqrt(2)), ln((1 + t) / (1 - t)) with t = f / (2 + f) as a short series.
float fast_log(float s)
{
    int bits = as_int(s);
    int e = ((bits >> 23) & 0xff) - 127;
    float m = as_float((bits & 0x007fffff) | 0x3f800000);
    if (m > 1.41421356f)
    {
        m *= 0.5f;
        e += 1;
    }
    float f = m - 1.0f;
    float t = f / (2.0f + f);
    float t2 = t * t;
    return (float)e * 0.69314718f + 2.0f * t * (1.0f + t2 * (0.33333333f + t2 * (0.2f + t2 * 0.14285714f)));
}

// The spline at (x, y): affine part plus one radial term r2 ln r2 per point.
void spline_at(float x, float y, int n, __global const float *px, __global const float *py, __global const float *c1,
               __global const float *c2, float xmean, float ymean, float *sx, float *sy)
{
    float xc = x - xmean, yc = y - ymean;
    float total1 = 0, total2 = 0;
    for (int i = 0; i < n; i++)
    {
        float dx = px[i] - xc, dy = py[i] - yc;
        float s = dx * dx + dy * dy;
        float u = s == 0 ? 0 : s * fast_log(s);
        total1 += c1[i + 3] * u;
        total2 += c2[i + 3] * u;
    }
    *sx = c1[0] + c1[1] * xc + c1[2] * yc + total1;
    *sy = c2[0] + c2[1] * xc + c2[2] * yc + total2;
}

// Bilinear sample of one channel (0 <= x < w, 0 <= y < h); the last row and column take
// the pixel itself; in a 4-channel image colour is weighted by the neighbours' alpha.
int bilinear(__global const ushort *img, int w, int h, int channels, int channel, float x, float y)
{
    long x0 = (long)x, y0 = (long)y;
    float fx = x - (float)x0, fy = y - (float)y0;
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
    float s = q00 * (1 - fx) * (1 - fy) + q10 * fx * (1 - fy) + q01 * fy * (1 - fx) + q11 * fx * fy;
    int v = (int)s;
    v = v > 65535 ? 65535 : (v < 0 ? 0 : v);
    if (alpha)
    {
        float weight = a00 * (1 - fx) * (1 - fy) + a10 * fx * (1 - fy) + a01 * (1 - fx) * fy + a11 * fx * fy;
        if (!(weight > 0))
            return 0;
        v = (int)(v / weight);
    }
    return v;
}

void shift_latlon_by_lat(float *lat, float *lon, float shift)
{
    if (shift == 0)
        return;
    float la = radians(*lat), lo = radians(*lon), s = radians(shift);
    float x = cos(la) * cos(lo), y = cos(la) * sin(lo), z = sin(la);
    float xr = x * cos(s) + z * sin(s);
    float zr = z * cos(s) - x * sin(s);
    *lon = degrees(atan2(y, xr));
    *lat = degrees(atan2(zr, sqrt(xr * xr + y * y)));
}

float lon_shift(float lon, float shift)
{
    if (shift == 0)
        return lon;
    float r = lon + shift;
    if (r > 180)
        r -= 360;
    if (r < -180)
        r += 360;
    return r;
}

// settings: grid width, grid height, source width, source height, source channels, output
// channels, crop y_min, y_max, x_min, x_max, longitude shift, latitude shift.
__kernel void warp_image_thin_plate_spline(__global ushort *map, __global const ushort *img, __global const int *tps_npoints,
                                           __global const float *tps_x, __global const float *tps_y,
                                           __global const float *tps_coefs1, __global const float *tps_coefs2,
                                           __global const float *tps_xmean, __global const float *tps_ymean,
                                           __global const int *settings)
{
    int grid_w = settings[0], grid_h = settings[1], src_w = settings[2], src_h = settings[3];
    int src_c = settings[4], out_c = settings[5];
    int y_min = settings[6], y_max = settings[7], x_min = settings[8], x_max = settings[9];
    int shift_lon = settings[10], shift_lat = settings[11];
    long width = (long)x_max - x_min, height = (long)y_max - y_min;
    long pixels = width * height;
    int n = tps_npoints[0];
    float xmean = tps_xmean[0], ymean = tps_ymean[0];

    for (long i = get_global_id(0); i < pixels; i += get_global_size(0))
    {
        long c = i % width, r = i / width;
        float lat = 90.0f - (float)(y_min + r) / (float)grid_h * 180.0f;
        float lon = (float)(c + x_min) / (float)grid_w * 360.0f - 180.0f;
        shift_latlon_by_lat(&lat, &lon, (float)shift_lat);
        lon = lon_shift(lon, (float)shift_lon);
        float sx, sy;
        spline_at(lon, lat, n, tps_x, tps_y, tps_coefs1, tps_coefs2, xmean, ymean, &sx, &sy);
        if (!isfinite(sx) || !isfinite(sy) || sx < 0 || sy < 0 || sx >= (float)src_w || sy >= (float)src_h)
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
