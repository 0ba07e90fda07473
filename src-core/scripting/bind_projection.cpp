// Scripts' projections: set up from a description, positions to pixels and back.

#include "projection/projection.h"
#include "projection/reprojector.h"
#include "scripting/bindings.h"
#include "scripting/script_engine.h"
#include "scripting/script_image.h"
#include "scripting/script_json.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace script
    {
        namespace
        {
            // Lets scripts hold a map projection, set it from a JSON document, convert between
            // positions and pixels, and reproject images. Each wrapper owns one projection for its
            // whole life; assignment replaces the projection's value and leaves the wrapper and
            // its reference count alone. A projection also converts back to JSON, and the
            // reprojection that takes a projection object uses this to reach the same library call
            // as the one that takes a document. The JSON, image and coordinate types must be
            // registered before this one, since its declarations name them.
            class CScriptProjection : public ScriptObject
            {
            public:
                // Owned here and deleted in the destructor. The initializer runs for every new
                // wrapper, so the methods use the pointer without a null test.
                projection::Projection *projection = new projection::Projection();

                CScriptProjection() = default;
                ~CScriptProjection() override { delete projection; }

                // Copies the projection, not the pointer: a copied pointer would leave two
                // wrappers deleting the same object.
                CScriptProjection &operator=(const CScriptProjection &other)
                {
                    if (this != &other)
                        *projection = *other.projection;
                    return *this;
                }

                // A description that throws leaves the previous projection in place; one that
                // merely fails to set up replaces it (later calls tell).
                CScriptProjection &operator=(const CScriptJson &description)
                {
                    // from_json works on this local, so an exception leaves the function before
                    // the move below touches the wrapper's projection.
                    projection::Projection made;
                    made.from_json(description.get());
                    *projection = std::move(made);
                    return *this;
                }

                // The description with the current size, as a document the script owns.
                CScriptJson *opConv_json()
                {
                    // Filled afresh on each call, so a document a script got earlier does not
                    // follow later changes to the projection.
                    nlohmann::json description;
                    projection->to_json(description);
                    return CScriptJson::fromValue(description);
                }

                bool init(bool compute_forward, bool second_flag) { return projection->init(compute_forward, second_flag); }

                // Both return true on failure, as the projection does.
                bool forward(CScriptGeodeticCoords *position_handle, double &x, double &y)
                {
                    HandleArg<CScriptGeodeticCoords> position(position_handle, "forward's position");
                    return projection->forward(*position->coords, x, y, true);
                }

                // The script passes in the coordinates object that is to receive the result, so it
                // has to create one before the call. The pixel results of forward come back
                // through reference parameters instead.
                bool inverse(double x, double y, CScriptGeodeticCoords *position_handle)
                {
                    HandleArg<CScriptGeodeticCoords> position(position_handle, "inverse's position");
                    return projection->inverse(x, y, *position->coords, nullptr, true);
                }
            };

            // The single factory takes no description: a script creates the object first and then
            // assigns a JSON document to it.
            CScriptProjection *ScriptProjectionFactory() { return new CScriptProjection(); }
        } // namespace

        namespace pro
        {
            // The source must carry its own projection description in its metadata.
            CScriptImage *reprojectImageJ(CScriptImage &source, CScriptJson &target)
            {
                return new CScriptImage(projection::reprojectImage(*source.img, target.get()));
            }

            // Writes the projection out as JSON and continues as reprojectImageJ does, so what
            // reaches the library is what to_json puts in the description. The result is a new
            // script image.
            CScriptImage *reprojectImage(CScriptImage &source, CScriptProjection &target)
            {
                nlohmann::json description;
                target.projection->to_json(description);
                return new CScriptImage(projection::reprojectImage(*source.img, description));
            }
        } // namespace pro

        void registerProj(asIScriptEngine *engine)
        {
            const char *P = "Projection";
            engine->SetDefaultNamespace("proj");
            engine->RegisterObjectType(P, sizeof(CScriptProjection), asOBJ_REF);
            engine->RegisterObjectBehaviour(P, asBEHAVE_FACTORY, "Projection@ f()", asFUNCTION(ScriptProjectionFactory), asCALL_CDECL);
            engine->RegisterObjectBehaviour(P, asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptProjection, AddRef), asCALL_THISCALL);
            engine->RegisterObjectBehaviour(P, asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptProjection, Release), asCALL_THISCALL);
            // The two assignments share the name operator=, so asMETHODPR picks each by its
            // parameter and return types; asMETHOD could not tell them apart.
            engine->RegisterObjectMethod(P, "Projection &opAssign(const Projection &in)",
                                         asMETHODPR(CScriptProjection, operator=, (const CScriptProjection &), CScriptProjection &), asCALL_THISCALL);
            engine->RegisterObjectMethod(P, "Projection &opAssign(const nlohmann::json &in)",
                                         asMETHODPR(CScriptProjection, operator=, (const CScriptJson &), CScriptProjection &), asCALL_THISCALL);
            engine->RegisterObjectMethod(P, "nlohmann::json@ opImplConv()", asMETHOD(CScriptProjection, opConv_json), asCALL_THISCALL);
            engine->RegisterObjectMethod(P, "bool init(bool, bool)", asMETHOD(CScriptProjection, init), asCALL_THISCALL);
            // For a &out parameter the engine passes the address of a value of its own and copies
            // it to the script's variable after the call.
            engine->RegisterObjectMethod(P, "bool forward(geodetic::geodetic_coords_t@, double &out, double &out)", asMETHOD(CScriptProjection, forward),
                                         asCALL_THISCALL);
            engine->RegisterObjectMethod(P, "bool inverse(double, double, geodetic::geodetic_coords_t@)", asMETHOD(CScriptProjection, inverse),
                                         asCALL_THISCALL);
            // Scripts see one name with two overloads. The C++ functions have different names, so
            // asFUNCTION can take each without a signature.
            engine->RegisterGlobalFunction("image::Image@ reprojectImage(image::Image &, nlohmann::json &)", asFUNCTION(pro::reprojectImageJ), asCALL_CDECL);
            engine->RegisterGlobalFunction("image::Image@ reprojectImage(image::Image &, Projection &)", asFUNCTION(pro::reprojectImage), asCALL_CDECL);
        }
    } // namespace script
} // namespace corvane
