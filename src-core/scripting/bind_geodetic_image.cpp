// Scripts' geodetic positions and images: the image class, its file input and output,
// processing, metadata and text drawing.

#include "core/exception.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "image/processing/denoise.h"
#include "image/processing/tone.h"
#include "image/text.h"
#include "scripting/bindings.h"
#include "scripting/script_engine.h"
#include "scripting/script_image.h"
#include "scripting/script_json.h"

#include <angelscript/scriptarray.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

namespace corvane
{
    namespace script
    {
        // Each wrapper owns one heap position. The pointer has to stay valid for the wrapper's
        // whole life, because the script properties lat, lon and alt are read straight through it.
        CScriptGeodeticCoords::CScriptGeodeticCoords(geodetic::geodetic_coords_t value) : coords(new geodetic::geodetic_coords_t(value)) {}
        CScriptGeodeticCoords::~CScriptGeodeticCoords() { delete coords; }

        // Copies the position into the existing allocation and leaves the pointer alone, so the
        // two wrappers stay independent and each deletes its own.
        CScriptGeodeticCoords &CScriptGeodeticCoords::operator=(const CScriptGeodeticCoords &other)
        {
            *coords = *other.coords;
            // Scripts see this return as a plain reference, not a handle, so the count is not
            // raised here as it is in toRads().
            return *this;
        }

        // Converts in place and returns the same object, not a converted copy: after b =
        // a.toRads() with b a handle, a is in radians too.
        CScriptGeodeticCoords *CScriptGeodeticCoords::toRads()
        {
            coords->toRads();
            AddRef(); // for the handle returned
            return this;
        }

        CScriptGeodeticCoords *CScriptGeodeticCoords::toDegs()
        {
            coords->toDegs();
            // The script releases the returned handle later. Without this extra reference that
            // release would take away one that another holder still counts on.
            AddRef();
            return this;
        }

        // img is set from construction on, even for an empty image, and the bound functions below
        // dereference it without a test.
        CScriptImage::CScriptImage() : img(new image::Image()) {}
        // Takes over a result image by move, which spares a second copy of its samples where an
        // operation has just produced one.
        CScriptImage::CScriptImage(image::Image &&value) : img(new image::Image(std::move(value))) {}
        CScriptImage::~CScriptImage() { delete img; }

        CScriptImage &CScriptImage::operator=(const CScriptImage &other)
        {
            // A script may write a = a, in which case both wrappers are one and there is nothing
            // to copy. Otherwise the contents are copied and each wrapper keeps its own image
            // object.
            if (this != &other)
                *img = *other.img;
            return *this;
        }

        // The factories return without AddRef: the reference a new wrapper starts with is the one
        // the script's handle owns.
        CScriptGeodeticCoords *ScriptGeodecticCoordsFactory() { return new CScriptGeodeticCoords(); }
        CScriptGeodeticCoords *ScriptGeodecticCoordsFactory2(double lat, double lon, double alt)
        {
            return new CScriptGeodeticCoords(geodetic::geodetic_coords_t(lat, lon, alt, false));
        }

        CScriptImage *ScriptImageFactory() { return new CScriptImage(); }
        CScriptImage *ScriptImageFactory2(int depth, uint64_t width, uint64_t height, int channels)
        {
            return new CScriptImage(image::Image(depth, width, height, channels));
        }

        // The elements of a script colour (one per channel, 0 to 1).
        std::vector<double> arrayToVectorDouble(CScriptArray *array)
        {
            // Scripts pass the colour as array<double>@ without a +, and AngelScript then leaves
            // the called function with a reference of its own to account for. The handle therefore
            // goes straight into a HandleArg, and the elements are copied out so that the result
            // does not depend on the array.
            HandleArg<CScriptArray> colour(array, "The colour");
            std::vector<double> out(colour->GetSize());
            // At() gives an untyped address. The cast holds because every declaration that leads
            // here asks for array<double>; an array of another element type must not be routed
            // through this function. The result has as many entries as the script's array,
            // whatever the image's channel count.
            for (asUINT i = 0; i < colour->GetSize(); i++)
                out[i] = *static_cast<const double *>(colour->At(i));
            return out;
        }

        namespace img
        {
            namespace
            {
                // Every sample access is checked against the image: a script can never reach
                // memory outside the samples.
                [[noreturn]] void outsideFlat(const image::Image &image, uint64_t i)
                {
                    // Asking for index 12 of a 12-sample image reads "Sample index 12 is outside
                    // the image (12 samples)": the count is also the first index that is refused.
                    throw std::out_of_range("Sample index " + std::to_string(i) + " is outside the image (" + std::to_string(image.size()) +
                                            " samples)");
                }

                [[noreturn]] void outsidePlane(const image::Image &image, uint64_t c, uint64_t i)
                {
                    throw std::out_of_range("Sample " + std::to_string(i) + " of channel " + std::to_string(c) + " is outside the image (" +
                                            std::to_string(image.channels()) + " channels of " +
                                            std::to_string(image.width() * image.height()) + " samples)");
                }

                [[noreturn]] void outsideXY(const image::Image &image, uint64_t c, uint64_t x, uint64_t y)
                {
                    throw std::out_of_range("Sample (channel " + std::to_string(c) + ", x " + std::to_string(x) + ", y " + std::to_string(y) +
                                            ") is outside the image (" + std::to_string(image.width()) + " x " +
                                            std::to_string(image.height()) + ", " + std::to_string(image.channels()) + " channels)");
                }

                // The three index functions return a position in the one flat sample array, or
                // throw before any sample is touched. This form runs through all channels in a
                // single count.
                inline uint64_t flatIndex(const image::Image &image, uint64_t i)
                {
                    // The upper bound is enough on its own: the index is unsigned, so a script's
                    // -1 arrives as 18446744073709551615 and is refused here.
                    if (i >= image.size())
                        outsideFlat(image, i);
                    return i;
                }

                // Channels are stored one whole plane after another. In a 4 x 3 image with 2
                // channels a plane has 12 samples, so sample 5 of channel 1 is at 1 * 12 + 5 = 17.
                inline uint64_t planeIndex(const image::Image &image, uint64_t c, uint64_t i)
                {
                    const uint64_t plane = image.width() * image.height();
                    // Both parts are checked, not just the sum: in that 4 x 3 image, sample 12 of
                    // channel 0 would otherwise quietly land on the first sample of channel 1. The
                    // cast keeps the comparison unsigned on both sides.
                    if (c >= (uint64_t)image.channels() || i >= plane)
                        outsidePlane(image, c, i);
                    return c * plane + i;
                }

                inline uint64_t xyIndex(const image::Image &image, uint64_t c, uint64_t x, uint64_t y)
                {
                    // x needs its own limit for the same reason: with a width of 4, x = 4 on row 0
                    // would give the index of x = 0 on row 1.
                    if (c >= (uint64_t)image.channels() || x >= image.width() || y >= image.height())
                        outsideXY(image, c, x, y);
                    // Rows of the earlier channels come first, then rows of this one. For 4 x 3,
                    // channel 1, x 1, y 1 gives (1 * 3 + 1) * 4 + 1 = 17, the same sample as index
                    // 5 of channel 1 in planeIndex().
                    return (c * image.height() + y) * image.width() + x;
                }

                // value x maxval truncated toward zero; its low bits are stored, as set() does.
                inline int scaled(const image::Image &image, double value)
                {
                    // With a maxval of 255, 0.5 gives 127.5 and is stored as 127, and -0.5 gives
                    // -127. Nothing is rounded to nearest or clamped to the range 0 to 1.
                    double v = std::trunc(value * image.maxval());
                    // Written as a negated "less than" so that NaN, for which every comparison is
                    // false, is refused along with infinities. The limit lies just below 2 to the
                    // power 63, about 9.22e18, so the cast to int64_t below stays in range.
                    if (!(std::fabs(v) < 9.0e18))
                        throw std::out_of_range("setf value " + std::to_string(value) + " cannot be stored in a sample");
                    // Goes through int64_t because converting a double directly to an int that
                    // cannot hold it is undefined. The second cast keeps the low 32 bits, so
                    // 4294967301 (2 to the power 32, plus 5) becomes 5.
                    return (int)(int64_t)v;
                }

                // Wraps a returned image in a new script object, whose first reference passes to
                // the script with the Image@ it receives.
                CScriptImage *newImage(image::Image &&result) { return new CScriptImage(std::move(result)); }
            } // namespace

            // The two colour conversions act on the script's own image and return nothing. The
            // depth conversions after them deliver their result as a new Image@, so a script has
            // to keep the returned handle.
            void to_rgb(CScriptImage *s) { s->img->to_rgb(); }
            void to_rgba(CScriptImage *s) { s->img->to_rgba(); }
            CScriptImage *to8bits(CScriptImage *s) { return newImage(s->img->to8bits()); }
            CScriptImage *to16bits(CScriptImage *s) { return newImage(s->img->to16bits()); }
            CScriptImage *to_depth(CScriptImage *s, int depth) { return newImage(s->img->to_depth(depth)); }

            // The short forms fill in the missing offsets with 0. The source comes in as a
            // reference, not a handle, so unlike the colour arrays it brings no count to release.
            void draw_image(CScriptImage *s, int c, CScriptImage &src) { s->img->draw_image(c, *src.img, 0, 0); }
            void draw_image2(CScriptImage *s, int c, CScriptImage &src, int x) { s->img->draw_image(c, *src.img, x, 0); }
            void draw_image3(CScriptImage *s, int c, CScriptImage &src, int x, int y) { s->img->draw_image(c, *src.img, x, y); }
            void draw_image_alpha(CScriptImage *s, CScriptImage &src) { s->img->draw_image_alpha(*src.img, 0, 0); }
            void draw_image_alpha2(CScriptImage *s, CScriptImage &src, int x) { s->img->draw_image_alpha(*src.img, x, 0); }
            void draw_image_alpha3(CScriptImage *s, CScriptImage &src, int x, int y) { s->img->draw_image_alpha(*src.img, x, y); }

            // The colour is converted while the arguments are evaluated, so an exception from the
            // conversion leaves the image undrawn. The same holds for the line, circle, rectangle
            // and fill_color bindings.
            void draw_pixel(CScriptImage *s, uint64_t x, uint64_t y, CScriptArray *c) { s->img->draw_pixel(x, y, arrayToVectorDouble(c)); }
            void draw_line(CScriptImage *s, int x0, int y0, int x1, int y1, CScriptArray *c)
            {
                s->img->draw_line(x0, y0, x1, y1, arrayToVectorDouble(c));
            }
            // Without the last argument a circle is drawn with fill set to false, the opposite of
            // draw_rectangle() below.
            void draw_circle(CScriptImage *s, int x, int y, int r, CScriptArray *c) { s->img->draw_circle(x, y, r, arrayToVectorDouble(c), false); }
            void draw_circle2(CScriptImage *s, int x, int y, int r, CScriptArray *c, bool fill)
            {
                s->img->draw_circle(x, y, r, arrayToVectorDouble(c), fill);
            }
            // The short form passes true for fill, so a script that wants the other mode has to
            // call the form with the bool.
            void draw_rectangle(CScriptImage *s, int x0, int y0, int x1, int y1, CScriptArray *c)
            {
                s->img->draw_rectangle(x0, y0, x1, y1, arrayToVectorDouble(c), true);
            }
            void draw_rectangle2(CScriptImage *s, int x0, int y0, int x1, int y1, CScriptArray *c, bool fill)
            {
                s->img->draw_rectangle(x0, y0, x1, y1, arrayToVectorDouble(c), fill);
            }

            void init(CScriptImage *s, int depth, uint64_t width, uint64_t height, int channels) { s->img->init(depth, width, height, channels); }
            void clear(CScriptImage *s) { s->img->clear(); }
            int clamp(CScriptImage *s, int v) { return s->img->clamp(v); }
            // The calculation needs no image, but the parameter has to stay: the method is
            // registered with a convention that passes the object first, and without it v would
            // not line up with the script's argument.
            double clampf(CScriptImage *, double v) { return image::Image::clampf(v); }
            int depth(CScriptImage *s) { return s->img->depth(); }
            // The cast matches the registered declaration "int typesize()". Return types here and
            // in the method table have to agree, since the engine reads the result by the declared
            // type.
            int typesize(CScriptImage *s) { return (int)s->img->typesize(); }
            uint64_t width(CScriptImage *s) { return s->img->width(); }
            uint64_t height(CScriptImage *s) { return s->img->height(); }
            int channels(CScriptImage *s) { return s->img->channels(); }
            uint64_t size(CScriptImage *s) { return s->img->size(); }
            int maxval(CScriptImage *s) { return s->img->maxval(); }

            // crop() changes the image in place, while crop_to() returns its result as a new
            // object; resize() and resize_to() are paired in the same way.
            void crop(CScriptImage *s, int x0, int y0, int x1, int y1) { s->img->crop(x0, y0, x1, y1); }
            void crop2(CScriptImage *s, int x0, int x1) { s->img->crop(x0, x1); }
            CScriptImage *crop_to(CScriptImage *s, int x0, int y0, int x1, int y1) { return newImage(s->img->crop_to(x0, y0, x1, y1)); }
            CScriptImage *crop_to2(CScriptImage *s, int x0, int x1) { return newImage(s->img->crop_to(x0, x1)); }
            void mirror(CScriptImage *s, bool h, bool v) { s->img->mirror(h, v); }
            void resize(CScriptImage *s, int w, int h) { s->img->resize(w, h); }
            CScriptImage *resize_to(CScriptImage *s, int w, int h) { return newImage(s->img->resize_to(w, h)); }
            void resize_bilinear2(CScriptImage *s, int w, int h, bool mask) { s->img->resize_bilinear(w, h, mask); }
            int get_pixel_bilinear(CScriptImage *s, int c, double x, double y) { return s->img->get_pixel_bilinear(c, x, y); }
            void fill(CScriptImage *s, int v) { s->img->fill(v); }
            void fill_color(CScriptImage *s, CScriptArray *c) { s->img->fill_color(arrayToVectorDouble(c)); }

            // All set and get forms differ only in which index function they go through. Because
            // it runs as an argument, its exception comes before the sample access; a new accessor
            // has to keep that check.
            void set(CScriptImage *s, uint64_t i, int v) { s->img->set(flatIndex(*s->img, i), v); }
            void set2(CScriptImage *s, uint64_t c, uint64_t i, int v) { s->img->set(planeIndex(*s->img, c, i), v); }
            void set3(CScriptImage *s, uint64_t c, uint64_t x, uint64_t y, int v) { s->img->set(xyIndex(*s->img, c, x, y), v); }
            int get(CScriptImage *s, uint64_t i) { return s->img->get(flatIndex(*s->img, i)); }
            int get2(CScriptImage *s, uint64_t c, uint64_t i) { return s->img->get(planeIndex(*s->img, c, i)); }
            int get3(CScriptImage *s, uint64_t c, uint64_t x, uint64_t y) { return s->img->get(xyIndex(*s->img, c, x, y)); }
            // Stores through scaled() and set(), so values above 1 wrap in the sample instead of
            // saturating: in an 8-bit image with a maxval of 255, 2.0 becomes 510 and its low
            // byte, 254, is kept. Scripts that want saturation call clampf() first.
            void setf(CScriptImage *s, uint64_t i, double v) { s->img->set(flatIndex(*s->img, i), scaled(*s->img, v)); }
            void setf2(CScriptImage *s, uint64_t c, uint64_t i, double v) { s->img->set(planeIndex(*s->img, c, i), scaled(*s->img, v)); }
            void setf3(CScriptImage *s, uint64_t c, uint64_t x, uint64_t y, double v)
            {
                // Index and value are both evaluated before set() runs, in an order C++ leaves
                // open. If both are out of range, either exception may be the one reported, but no
                // sample is written.
                s->img->set(xyIndex(*s->img, c, x, y), scaled(*s->img, v));
            }
            double getf(CScriptImage *s, uint64_t i) { return s->img->getf(flatIndex(*s->img, i)); }
            double getf2(CScriptImage *s, uint64_t c, uint64_t i) { return s->img->getf(planeIndex(*s->img, c, i)); }
            double getf3(CScriptImage *s, uint64_t c, uint64_t x, uint64_t y) { return s->img->getf(xyIndex(*s->img, c, x, y)); }
        } // namespace img

        namespace io
        {
            // The image library only logs what it cannot read: a script would go on with an
            // empty image, so a failed load is an exception naming the file, and the image
            // keeps what it held.
            void load_img(CScriptImage &s, std::string path)
            {
                withoutNul(path, "The image path");
                // A non-null result is a phrase for the kind of thing found, placed in the middle
                // of the message. The test comes before the regular-file test so that this more
                // exact message wins over "no such file".
                if (const char *kind = image::not_an_image_file(path))
                    throw TESSARY_ERROR("Could not load image " + path + ": it is " + std::string(kind) + ", not a file");
                // The overload with an error code returns false where the other would throw a
                // filesystem_error, so an unreadable path ends in the same kind of exception as a
                // missing file.
                std::error_code ec;
                if (!std::filesystem::is_regular_file(path, ec))
                    throw TESSARY_ERROR("Could not load image " + path + ": no such file");
                // Decoding goes into a local image, and the script's image is replaced by a move
                // once the result has passed the check. Loading directly into s would lose the old
                // contents on a failure.
                image::Image loaded;
                image::load_img(loaded, path);
                // An image without samples is the sign of failure used here, as the call itself is
                // not asked for a status.
                if (loaded.size() == 0)
                    throw TESSARY_ERROR("Could not load image " + path + ": not a PNG, JPEG, JPEG 2000, TIFF, QOI or PBM image that decodes (see the log above)");
                *s.img = std::move(loaded);
            }

            // A failed write leaves the file it was to replace as it was: a script learns of it
            // through an exception naming the file and why, so its catch can tell a full disk
            // from a folder in the way.
            void save_img(CScriptImage &s, std::string path, bool fast)
            {
                withoutNul(path, "The image path");
                // Refused before the path is completed or the writer is called, so an empty image
                // cannot touch an existing file.
                if (s.img->size() == 0)
                    throw TESSARY_ERROR("Cannot save an empty image to " + path);
                // append_ext() gets a pointer to the path and may change it, which is why path is
                // taken by value. The messages from here on, and the save itself, use the path as
                // it stands after this call.
                if (!image::append_ext(&path, false))
                    throw TESSARY_ERROR("Cannot save " + path + ": no image format (see the log above)");
                // The result tests as a bool for success and carries the reason in its error text,
                // which goes into the exception.
                image::SaveResult saved = image::save_img(*s.img, path, fast);
                if (!saved)
                    throw TESSARY_ERROR("Could not save image " + path + ": " + saved.error + " (see the log above)");
            }
        } // namespace io

        namespace proc
        {
            // The short forms fix the value a script leaves out: 0.05 for the percentile here,
            // false for per_channel in equalize() and 10 for the threshold in simple_despeckle().
            // Changing one changes the output of scripts that rely on it.
            void white_balance(CScriptImage &s) { image::white_balance(*s.img, 0.05f); }
            void white_balance2(CScriptImage &s, float percentile) { image::white_balance(*s.img, percentile); }
            void median_blur(CScriptImage &s) { image::median_blur(*s.img); }
            void kuwahara_filter(CScriptImage &s) { image::kuwahara_filter(*s.img, nullptr); }
            void equalize(CScriptImage &s) { image::equalize(*s.img, false); }
            void equalize2(CScriptImage &s, bool per_channel) { image::equalize(*s.img, per_channel); }
            void normalize(CScriptImage &s) { image::normalize(*s.img); }
            void linear_invert(CScriptImage &s) { image::linear_invert(*s.img); }
            void simple_despeckle(CScriptImage &s) { image::simple_despeckle(*s.img, 10); }
            void simple_despeckle2(CScriptImage &s, int threshold) { image::simple_despeckle(*s.img, threshold); }
        } // namespace proc

        namespace meta
        {
            bool has_metadata(CScriptImage &s) { return image::has_metadata(*s.img); }
            void set_metadata(CScriptImage &s, CScriptJson &value) { image::set_metadata(*s.img, value.get()); }
            CScriptJson *get_metadata(CScriptImage &s)
            {
                // An image without metadata yields a JSON null, and get_metadata() is not called
                // for it. The value passed on is a temporary of its own, so a script's edits reach
                // the image only through set_metadata().
                return CScriptJson::fromValue(image::has_metadata(*s.img) ? image::get_metadata(*s.img) : nlohmann::json());
            }
            void free_metadata(CScriptImage &s) { image::free_metadata(*s.img); }
            bool has_metadata_proj_cfg(CScriptImage &s) { return image::has_metadata_proj_cfg(*s.img); }
            void set_metadata_proj_cfg(CScriptImage &s, CScriptJson &value) { image::set_metadata_proj_cfg(*s.img, value.get()); }
            CScriptJson *get_metadata_proj_cfg(CScriptImage &s)
            {
                // Works as get_metadata() does, with JSON null standing for an absent projection
                // configuration; the presence test again comes before the read.
                return CScriptJson::fromValue(image::has_metadata_proj_cfg(*s.img) ? image::get_metadata_proj_cfg(*s.img) : nlohmann::json());
            }
        } // namespace meta

        namespace text
        {
            // TextDrawer is a value type, so the engine supplies the memory and this only
            // constructs the object in it.
            void TextDrawerConstructor(void *memory) { new (memory) image::TextDrawer(); }
            // Runs the destructor and leaves the memory alone: the engine provided it and frees
            // it, so a delete here would free it twice.
            void TextDrawerDestructor(void *memory) { static_cast<image::TextDrawer *>(memory)->~TextDrawer(); }
            void init_font(image::TextDrawer *drawer, const std::string &path) { drawer->init_font(withoutNul(path, "The font path")); }
            void init_default_font(image::TextDrawer *drawer) { drawer->init_font(); }
            bool font_ready(image::TextDrawer *drawer) { return drawer->font_ready(); }
            void draw_text(image::TextDrawer *drawer, CScriptImage &target, int x, int y, CScriptArray *colour, int size, std::string text)
            {
                // Converted before the drawer is called, so an exception over the colour argument
                // leaves the target as it was.
                std::vector<double> colours = arrayToVectorDouble(colour);
                drawer->draw_text(*target.img, x, y, colours, size, text);
            }
        } // namespace text

        // The type has to be registered before its behaviours, methods and properties, which refer
        // to it by name. The namespace set here stays in force in the engine until another call
        // changes it.
        void registerGeodetic(asIScriptEngine *engine)
        {
            const char *T = "geodetic_coords_t";
            engine->SetDefaultNamespace("geodetic");
            // A reference type: scripts create it through the factories and share it by counted
            // handles, so AddRef and Release below are a required part of it.
            engine->RegisterObjectType(T, sizeof(CScriptGeodeticCoords), asOBJ_REF);
            engine->RegisterObjectBehaviour(T, asBEHAVE_FACTORY, "geodetic_coords_t@ f()", asFUNCTION(ScriptGeodecticCoordsFactory), asCALL_CDECL);
            engine->RegisterObjectBehaviour(T, asBEHAVE_FACTORY, "geodetic_coords_t@ f(double, double, double)",
                                            asFUNCTION(ScriptGeodecticCoordsFactory2), asCALL_CDECL);
            engine->RegisterObjectBehaviour(T, asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptGeodeticCoords, AddRef), asCALL_THISCALL);
            engine->RegisterObjectBehaviour(T, asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptGeodeticCoords, Release), asCALL_THISCALL);
            engine->RegisterObjectMethod(T, "geodetic_coords_t &opAssign(const geodetic_coords_t &in)",
                                         asMETHOD(CScriptGeodeticCoords, operator=), asCALL_THISCALL);
            engine->RegisterObjectMethod(T, "geodetic_coords_t@ toRads()", asMETHOD(CScriptGeodeticCoords, toRads), asCALL_THISCALL);
            engine->RegisterObjectMethod(T, "geodetic_coords_t@ toDegs()", asMETHOD(CScriptGeodeticCoords, toDegs), asCALL_THISCALL);
            // Read and written in the held position, through the wrapper's pointer to it.
            const int held = asOFFSET(CScriptGeodeticCoords, coords);
            // With the last argument true, the engine reads the pointer stored at offset held in
            // the wrapper, follows it and then adds the field's offset. Scripts thus reach the
            // live position, and a lat read after toRads() is the converted one.
            engine->RegisterObjectProperty(T, "double lat", asOFFSET(geodetic::geodetic_coords_t, lat), held, true);
            engine->RegisterObjectProperty(T, "double lon", asOFFSET(geodetic::geodetic_coords_t, lon), held, true);
            engine->RegisterObjectProperty(T, "double alt", asOFFSET(geodetic::geodetic_coords_t, alt), held, true);
        }

        // The array, string and nlohmann::json types must be known to the engine before this runs,
        // because declarations are parsed as they are registered. Image itself comes before the
        // tables and before TextDrawer, whose draw_text takes an Image.
        void registerImage(asIScriptEngine *engine)
        {
            engine->SetDefaultNamespace("image");
            const char *I = "Image";
            engine->RegisterObjectType(I, sizeof(CScriptImage), asOBJ_REF);
            engine->RegisterObjectBehaviour(I, asBEHAVE_FACTORY, "Image@ f()", asFUNCTION(ScriptImageFactory), asCALL_CDECL);
            engine->RegisterObjectBehaviour(I, asBEHAVE_FACTORY, "Image@ f(int, uint64, uint64, int)", asFUNCTION(ScriptImageFactory2), asCALL_CDECL);
            engine->RegisterObjectBehaviour(I, asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptImage, AddRef), asCALL_THISCALL);
            engine->RegisterObjectBehaviour(I, asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptImage, Release), asCALL_THISCALL);
            engine->RegisterObjectMethod(I, "Image &opAssign(const Image &in)", asMETHOD(CScriptImage, operator=), asCALL_THISCALL);

            // Pairs the script's declaration with a C++ function. The engine cannot check one
            // against the other, so a changed parameter or return type has to be changed in both
            // places or calls will read their arguments wrongly.
            struct Method
            {
                const char *declaration;
                asSFuncPtr function;
            };
            // Scripts see overloads of one name, whereas the C++ functions carry suffixes such as
            // draw_image2, because asFUNCTION needs a name that stands for a single function.
            const Method methods[] = {
                {"void to_rgb()", asFUNCTION(img::to_rgb)},
                {"void to_rgba()", asFUNCTION(img::to_rgba)},
                {"Image@ to8bits()", asFUNCTION(img::to8bits)},
                {"Image@ to16bits()", asFUNCTION(img::to16bits)},
                {"Image@ to_depth(int)", asFUNCTION(img::to_depth)},
                {"void draw_image(int, Image &)", asFUNCTION(img::draw_image)},
                {"void draw_image(int, Image &, int)", asFUNCTION(img::draw_image2)},
                {"void draw_image(int, Image &, int, int)", asFUNCTION(img::draw_image3)},
                {"void draw_image_alpha(Image &)", asFUNCTION(img::draw_image_alpha)},
                {"void draw_image_alpha(Image &, int)", asFUNCTION(img::draw_image_alpha2)},
                {"void draw_image_alpha(Image &, int, int)", asFUNCTION(img::draw_image_alpha3)},
                {"void draw_pixel(uint64, uint64, array<double>@)", asFUNCTION(img::draw_pixel)},
                {"void draw_line(int, int, int, int, array<double>@)", asFUNCTION(img::draw_line)},
                {"void draw_circle(int, int, int, array<double>@)", asFUNCTION(img::draw_circle)},
                {"void draw_circle(int, int, int, array<double>@, bool)", asFUNCTION(img::draw_circle2)},
                {"void draw_rectangle(int, int, int, int, array<double>@)", asFUNCTION(img::draw_rectangle)},
                {"void draw_rectangle(int, int, int, int, array<double>@, bool)", asFUNCTION(img::draw_rectangle2)},
                {"void init(int, uint64, uint64, int)", asFUNCTION(img::init)},
                {"void clear()", asFUNCTION(img::clear)},
                {"int clamp(int)", asFUNCTION(img::clamp)},
                {"double clampf(double)", asFUNCTION(img::clampf)},
                {"int depth()", asFUNCTION(img::depth)},
                {"int typesize()", asFUNCTION(img::typesize)},
                {"uint64 width()", asFUNCTION(img::width)},
                {"uint64 height()", asFUNCTION(img::height)},
                {"int channels()", asFUNCTION(img::channels)},
                {"uint64 size()", asFUNCTION(img::size)},
                {"int maxval()", asFUNCTION(img::maxval)},
                {"void crop(int, int, int, int)", asFUNCTION(img::crop)},
                {"void crop(int, int)", asFUNCTION(img::crop2)},
                {"Image@ crop_to(int, int, int, int)", asFUNCTION(img::crop_to)},
                {"Image@ crop_to(int, int)", asFUNCTION(img::crop_to2)},
                {"void mirror(bool, bool)", asFUNCTION(img::mirror)},
                {"void resize(int, int)", asFUNCTION(img::resize)},
                {"Image@ resize_to(int, int)", asFUNCTION(img::resize_to)},
                {"void resize_bilinear(int, int, bool)", asFUNCTION(img::resize_bilinear2)},
                {"int get_pixel_bilinear(int, double, double)", asFUNCTION(img::get_pixel_bilinear)},
                {"void fill(int)", asFUNCTION(img::fill)},
                {"void fill_color(array<double>@)", asFUNCTION(img::fill_color)},
                {"void set(uint64, int)", asFUNCTION(img::set)},
                {"void set(uint64, uint64, int)", asFUNCTION(img::set2)},
                {"void set(uint64, uint64, uint64, int)", asFUNCTION(img::set3)},
                {"int get(uint64)", asFUNCTION(img::get)},
                {"int get(uint64, uint64)", asFUNCTION(img::get2)},
                {"int get(uint64, uint64, uint64)", asFUNCTION(img::get3)},
                {"void setf(uint64, double)", asFUNCTION(img::setf)},
                {"void setf(uint64, uint64, double)", asFUNCTION(img::setf2)},
                {"void setf(uint64, uint64, uint64, double)", asFUNCTION(img::setf3)},
                {"double getf(uint64)", asFUNCTION(img::getf)},
                {"double getf(uint64, uint64)", asFUNCTION(img::getf2)},
                {"double getf(uint64, uint64, uint64)", asFUNCTION(img::getf3)},
            };
            // This convention passes the object as the first C++ argument, which is why each
            // function in the table begins with a CScriptImage pointer that its declaration does
            // not mention.
            for (const Method &m : methods)
                engine->RegisterObjectMethod(I, m.declaration, m.function, asCALL_CDECL_OBJFIRST);

            // These reuse the same pair type but are free functions: the image is an ordinary
            // declared parameter, so they take the plain calling convention. The namespace is
            // still "image", so a script calls image::load_img(picture, path).
            const Method functions[] = {
                {"void load_img(Image &, string)", asFUNCTION(io::load_img)},
                {"void save_img(Image &, string, bool)", asFUNCTION(io::save_img)},
                {"void white_balance(Image &)", asFUNCTION(proc::white_balance)},
                {"void white_balance(Image &, float)", asFUNCTION(proc::white_balance2)},
                {"void median_blur(Image &)", asFUNCTION(proc::median_blur)},
                {"void kuwahara_filter(Image &)", asFUNCTION(proc::kuwahara_filter)},
                {"void equalize(Image &)", asFUNCTION(proc::equalize)},
                {"void equalize(Image &, bool)", asFUNCTION(proc::equalize2)},
                {"void normalize(Image &)", asFUNCTION(proc::normalize)},
                {"void linear_invert(Image &)", asFUNCTION(proc::linear_invert)},
                {"void simple_despeckle(Image &)", asFUNCTION(proc::simple_despeckle)},
                {"void simple_despeckle(Image &, int)", asFUNCTION(proc::simple_despeckle2)},
                {"bool has_metadata(Image &)", asFUNCTION(meta::has_metadata)},
                {"void set_metadata(Image &, nlohmann::json &)", asFUNCTION(meta::set_metadata)},
                {"nlohmann::json@ get_metadata(Image &)", asFUNCTION(meta::get_metadata)},
                {"void free_metadata(Image &)", asFUNCTION(meta::free_metadata)},
                {"bool has_metadata_proj_cfg(Image &)", asFUNCTION(meta::has_metadata_proj_cfg)},
                {"void set_metadata_proj_cfg(Image &, nlohmann::json &)", asFUNCTION(meta::set_metadata_proj_cfg)},
                {"nlohmann::json@ get_metadata_proj_cfg(Image &)", asFUNCTION(meta::get_metadata_proj_cfg)},
            };
            for (const Method &f : functions)
                engine->RegisterGlobalFunction(f.declaration, f.function, asCALL_CDECL);

            const char *TD = "TextDrawer";
            // A value type, unlike Image: scripts hold it directly, with no handle or count. The
            // engine therefore needs its true size, and the type traits tell it which C++ special
            // members the class has.
            engine->RegisterObjectType(TD, sizeof(image::TextDrawer), asOBJ_VALUE | asGetTypeTraits<image::TextDrawer>());
            // The memory address is the sole argument, so passing the object last matches the
            // one-parameter constructor and destructor functions.
            engine->RegisterObjectBehaviour(TD, asBEHAVE_CONSTRUCT, "void f()", asFUNCTION(text::TextDrawerConstructor), asCALL_CDECL_OBJLAST);
            engine->RegisterObjectBehaviour(TD, asBEHAVE_DESTRUCT, "void f()", asFUNCTION(text::TextDrawerDestructor), asCALL_CDECL_OBJLAST);
            // Both init_font forms share one script name and are told apart by the string: with a
            // path the named font is loaded, without one the drawer's own default is used.
            engine->RegisterObjectMethod(TD, "void init_font(string &in)", asFUNCTION(text::init_font), asCALL_CDECL_OBJFIRST);
            engine->RegisterObjectMethod(TD, "void init_font()", asFUNCTION(text::init_default_font), asCALL_CDECL_OBJFIRST);
            engine->RegisterObjectMethod(TD, "bool font_ready()", asFUNCTION(text::font_ready), asCALL_CDECL_OBJFIRST);
            engine->RegisterObjectMethod(TD, "void draw_text(Image &, int, int, array<double>@, int, string)", asFUNCTION(text::draw_text),
                                         asCALL_CDECL_OBJFIRST);
        }
    } // namespace script
} // namespace corvane
