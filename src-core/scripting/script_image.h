#pragma once

// The script types "geodetic::geodetic_coords_t" and "image::Image": counted script objects
// that each own one host object. The projection and product bindings take and make them too.

#include "common/geodetic/geodetic.h"
#include "image/image.h"

namespace corvane
{
    namespace script
    {
        class CScriptGeodeticCoords
        {
        public:
            geodetic::geodetic_coords_t *coords;

            explicit CScriptGeodeticCoords(geodetic::geodetic_coords_t value = {});
            virtual ~CScriptGeodeticCoords();
            CScriptGeodeticCoords(const CScriptGeodeticCoords &) = delete;

            int AddRef();
            int Release();
            CScriptGeodeticCoords &operator=(const CScriptGeodeticCoords &other);
            CScriptGeodeticCoords *toRads();
            CScriptGeodeticCoords *toDegs();

        private:
            int refcount = 1;
        };

        class CScriptImage
        {
        public:
            image::Image *img;

            CScriptImage();
            // Takes the image's samples and metadata.
            explicit CScriptImage(image::Image &&value);
            virtual ~CScriptImage();
            CScriptImage(const CScriptImage &) = delete;

            int AddRef();
            int Release();
            CScriptImage &operator=(const CScriptImage &other);

        private:
            int refcount = 1;
        };
    } // namespace script
} // namespace corvane
