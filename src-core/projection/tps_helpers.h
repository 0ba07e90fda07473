#pragma once

// Thin-plate splines between ground control points and image pixels, and the geographic
// frames they are fitted in. A swath is fitted centred on its own longitude (so that no
// spline ever sees the antimeridian), or, when it comes within 1000 km of a pole, rotated
// so that the pole lies on the equator. The image warper uses the same frames.

#include "common/geodetic/geodetic.h"
#include "image/thin_plate_spline.h"
#include "projection/gcp.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvane
{
    namespace warp
    {
        // lon + shift, brought back once into [-180, 180]; a shift of 0 returns lon as it is.
        double lon_shift(double lon, double shift);
        // Turns a position in place by `shift` degrees about the axis through (0, 90E) and
        // (0, 90W): +90 takes the north pole to (0, 0), -90 the south pole; -s undoes s.
        void shift_latlon_by_lat(double *lat, double *lon, double shift);
        // Spherical centre of the GCPs' positions (the mean of their unit vectors); (0, 0)
        // for an empty list.
        void computeGCPCenter(const std::vector<projection::GCP> &gcps, double &lon, double &lat);
    } // namespace warp

    namespace projection
    {
        // Which GCPs may join one spline fit: a spline needs distinct inputs and one value
        // per input. A repeated pixel is dropped (silently when its position repeats too,
        // else with "2 GCPs have the same X,Y!"), a repeated position with "2 GCPs have the
        // same Lat,Lon!"; GCPs that are not numbers are dropped with a warning.
        class GcpDuplicateFilter
        {
            std::map<std::pair<double, double>, std::pair<double, double>> by_pixel;
            std::map<std::pair<double, double>, int> by_position;

        public:
            bool accept(double x, double y, double lon, double lat);
        };

        // A two-value spline on the GCPs moved into the frame of the shifts (lon_shift
        // first, then the polar rotation): from (longitude, latitude) to pixel (x, y) when
        // `to_pixel`, else from pixel to (longitude, latitude). Logs the solve and its time;
        // a spline that fails to solve is returned all the same.
        std::shared_ptr<VizGeorefSpline2D> fit_gcp_spline(const std::vector<GCP> &gcps, double shift_lon, double shift_lat, bool to_pixel);

        // The frame a GCP list is fitted in: minus its centre longitude, or a polar rotation
        // (shift_lat 90 or -90, shift_lon 0) when a GCP lies within 1000 km of a pole (the
        // last such GCP decides).
        void gcp_frame(const std::vector<GCP> &gcps, double &shift_lon, double &shift_lat);

        // Two raw splines, geodetic to pixel and pixel to geodetic, solved at the same time
        // on two threads. No frame shift is applied.
        class TPSTransform
        {
        public:
            VizGeorefSpline2D *spline_forward = nullptr; // (lon, lat) -> (x, y)
            VizGeorefSpline2D *spline_reverse = nullptr; // (x, y) -> (lon, lat)
            bool forward_solved = true;
            bool reverse_solved = true;
            bool has_splines = false;

            TPSTransform() = default;
            explicit TPSTransform(std::vector<GCP> gcps);
            ~TPSTransform();
            TPSTransform(const TPSTransform &) = delete;
            TPSTransform &operator=(const TPSTransform &) = delete;

            // True on failure (a point could not be added, or a requested solve failed).
            bool init(std::vector<GCP> gcps, bool solve_forward, bool solve_reverse);
        };
    } // namespace projection

    namespace proj
    {
        // The splines of a raytraced image: latitude/longitude to pixel (forward) and pixel to
        // latitude/longitude (reverse), each fitted only when asked for. Only read after
        // construction: several threads may evaluate one helper at once.
        class LatLonTpsProjHelper
        {
        public:
            std::shared_ptr<projection::VizGeorefSpline2D> spline_forward;
            std::shared_ptr<projection::VizGeorefSpline2D> spline_reverse;
            double shift_lon = 0;
            double shift_lat = 0;

            LatLonTpsProjHelper(std::vector<projection::GCP> gcps, bool build_forward, bool build_reverse);

            // The fractional pixel of a position; needs the forward spline.
            void forward(geodetic::geodetic_coords_t pos, double &x, double &y) const;
            // Latitude and longitude (degrees) of a pixel, written into pos (its unit flag and
            // altitude stay); needs the reverse spline.
            void reverse(double x, double y, geodetic::geodetic_coords_t &pos) const;
        };
    } // namespace proj
} // namespace corvane
