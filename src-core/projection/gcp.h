#pragma once

namespace corvane
{
    namespace projection
    {
        // A ground control point: an image pixel and the place on the Earth it shows.
        // Longitude comes before latitude here, everywhere GCPs are made or read.
        struct GCP
        {
            double x = 0;   // image column
            double y = 0;   // image line
            double lon = 0; // degrees
            double lat = 0; // degrees
        };
    } // namespace projection
} // namespace corvane
