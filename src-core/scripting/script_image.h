#pragma once

// The script types "geodetic::geodetic_coords_t" and "image::Image": counted script objects
// that each own one host object. The projection and product bindings take and make them too.

#include "common/geodetic/geodetic.h"
#include "image/image.h"
#include "scripting/script_object.h"

namespace corvane
{
    namespace script
    {
        class CScriptGeodeticCoords : public ScriptObject
        {
        public:
            geodetic::geodetic_coords_t *coords;

            explicit CScriptGeodeticCoords(geodetic::geodetic_coords_t value = {});
            ~CScriptGeodeticCoords() override;

            CScriptGeodeticCoords &operator=(const CScriptGeodeticCoords &other);
            CScriptGeodeticCoords *toRads();
            CScriptGeodeticCoords *toDegs();
        };

        class CScriptImage : public ScriptObject
        {
        public:
            image::Image *img;

            CScriptImage();
            // Takes the image's samples and metadata.
            explicit CScriptImage(image::Image &&value);
            ~CScriptImage() override;

            CScriptImage &operator=(const CScriptImage &other);
        };
    } // namespace script
} // namespace corvane
