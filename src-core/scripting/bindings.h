#pragma once

// The script interface of the `run` command: each group registers its types and functions
// on an AngelScript engine, in the order registerAll() calls them (later groups use the
// types of earlier ones).
//
//   namespace   types and functions                                      group
//   logger      trace, debug, info, warn, error, critical                registerLogger
//   (global)    exec, formatTimestamp                                    registerSystem
//   nlohmann    json, parse, loadJsonFile                                registerJson
//   geodetic    geodetic_coords_t                                        registerGeodetic
//   image       Image, TextDrawer, file i/o, processing, metadata        registerImage
//   proj        Projection, reprojectImage                               registerProj
//   products    Product, ImageProduct, expression composites             registerProduct,
//                                                                        registerImageProduct
//
// Script objects are reference types around one host object, counted through the engine's
// atomic counters, 1 on creation. Host exceptions leave the bound functions as they are and
// become catchable script exceptions in the runner's translation callback.

#include <string>

#ifdef AS_USE_NAMESPACE
namespace AngelScript
{
#endif
    class asIScriptEngine;
#ifdef AS_USE_NAMESPACE
}
using AngelScript::asIScriptEngine;
#endif

namespace corvane
{
    namespace script
    {
        void registerLogger(asIScriptEngine *engine);
        void registerSystem(asIScriptEngine *engine);
        void registerJson(asIScriptEngine *engine);
        void registerGeodetic(asIScriptEngine *engine);
        void registerImage(asIScriptEngine *engine);
        void registerProj(asIScriptEngine *engine);
        // "Product" over products::Product.
        void registerProduct(asIScriptEngine *engine);
        // "ImageProduct" with its conversion to "Product@", and the composite functions.
        void registerImageProduct(asIScriptEngine *engine);

        // The add-ons scripts get (strings, arrays with the [] syntax, string utilities,
        // dictionaries, maths, any, exception helpers), then every group above.
        void registerAll(asIScriptEngine *engine);

        // formatTimestamp(): strftime of a UTC time (fractions of a second dropped). Empty
        // when the time cannot be broken down or the text would exceed 99 characters.
        std::string formatTimestamp(std::string format, double timestamp);
    } // namespace script
} // namespace corvane
