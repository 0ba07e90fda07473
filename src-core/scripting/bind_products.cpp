// Scripts' products: "Product" and "ImageProduct" with their contents, channels,
// calibration and projection, and expression composites rendered into script images.

#include "core/exception.h"
#include "products/image/product_expression.h"
#include "products/image_product.h"
#include "products/product.h"
#include "scripting/bindings.h"
#include "scripting/script_engine.h"
#include "scripting/script_image.h"
#include "scripting/script_json.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace corvane
{
    namespace script
    {
        // Gives scripts reference-counted wrappers around products and registers them with
        // AngelScript as two types. The base wrapper shares ownership of a product and forwards
        // calls to it; the derived one adds what image products have, through a second pointer to
        // the same object. The contents handle looks into the product's own JSON, so script edits
        // there need no copying back. One template registers the rows both types share, then the
        // image type adds its own rows and the composite functions in the same script namespace.
        class CScriptProduct : public ScriptObject
        {
        public:
            // The raw pointers held and, in the derived class, image_product are taken from this
            // once and own nothing. Pointing it at another product would mean renewing them and
            // contents too.
            std::shared_ptr<products::Product> product;
            products::Product *held; // product.get(), for the properties read through it
            // The script's "contents": a JSON object standing for the product's contents. It
            // shares ownership of the product, so a script keeping it alone keeps the product.
            CScriptJson *contents;

            // Members are initialized in the order they are declared, so product has already taken
            // over made when held and contents read it. The two-argument shared_ptr points at the
            // contents member but counts as an owner of the whole product. The member's address
            // stays the same for the product's life, whatever value is assigned to it.
            explicit CScriptProduct(std::shared_ptr<products::Product> made)
                : product(std::move(made)), held(product.get()),
                  contents(new CScriptJson(std::shared_ptr<nlohmann::json>(product, &product->contents)))
            {
            }
            // Gives up only the wrapper's own reference. A script that copied the handle still
            // holds the JSON object, and through it the product.
            ~CScriptProduct() override
            {
                // The script may have set the handle to another object or to null.
                if (contents != nullptr)
                    contents->Release();
            }

            void set_product_timestamp(double timestamp) { product->set_product_timestamp(timestamp); }
            bool has_product_timestamp() { return product->has_product_timestamp(); }
            double get_product_timestamp() { return product->get_product_timestamp(); }
            void set_product_source(std::string source) { product->set_product_source(source); }
            bool has_product_source() { return product->has_product_source(); }
            std::string get_product_source() { return product->get_product_source(); }
            // A NUL inside the string would end the path early in C file calls, so save and load
            // both pass theirs through withoutNul first.
            void save(const std::string &directory) { product->save(withoutNul(directory, "The product folder")); }
            // A product directory stands for the "product.cbor" in it.
            // As every loader of products completes a path: a product's folder by URL too.
            void load(const std::string &path) { product->load(products::completeProductPath(withoutNul(path, "The product path"))); }
        };

        namespace
        {
            class CScriptImageProduct : public CScriptProduct
            {
            public:
                products::ImageProduct *image_product;

                // The base gets a copy of made rather than a moved pointer, because made.get() is
                // read afterwards: had made been moved from, image_product would be null.
                explicit CScriptImageProduct(std::shared_ptr<products::ImageProduct> made)
                    : CScriptProduct(made), image_product(made.get())
                {
                }

                // Returns the same wrapper, not a copy, so changes made through the Product handle
                // show in the image product too. The script engine releases a returned handle when
                // done with it; without the extra reference, that would use up one that another
                // handle counts on.
                CScriptProduct *opConv_product()
                {
                    AddRef(); // for the handle returned
                    return this;
                }

                // Under AngelScript's rules a handle parameter arrives with a reference the callee
                // must give back, and it may be null. The raw pointer therefore goes into a
                // HandleArg first, and the body works through that alone.
                void set_proj_cfg(CScriptJson *cfg_handle)
                {
                    HandleArg<CScriptJson> cfg(cfg_handle, "set_proj_cfg's description");
                    image_product->set_proj_cfg(cfg->get());
                }

                void set_proj_cfg_tle_timestamps(CScriptJson *cfg_handle, CScriptJson *tle_handle, CScriptJson *timestamps_handle)
                {
                    HandleArg<CScriptJson> cfg(cfg_handle, "set_proj_cfg_tle_timestamps's description");
                    HandleArg<CScriptJson> tle(tle_handle, "set_proj_cfg_tle_timestamps's elements");
                    HandleArg<CScriptJson> timestamps(timestamps_handle, "set_proj_cfg_tle_timestamps's timestamps");
                    image_product->set_proj_cfg_tle_timestamps(cfg->get(), tle->get(), timestamps->get());
                }

                // The script gets a document of its own, unlike contents, which looks into the
                // product. Editing the result does not change the projection; a changed
                // description can be handed to set_proj_cfg.
                CScriptJson *get_proj_cfg(int abs_index) { return CScriptJson::fromValue(image_product->get_proj_cfg(abs_index)); }
                bool has_proj_cfg() { return image_product->has_proj_cfg(); }

                void set_calibration(std::string calibrator, CScriptJson *cfg_handle)
                {
                    HandleArg<CScriptJson> cfg(cfg_handle, "set_calibration's description");
                    image_product->set_calibration(calibrator, cfg->get());
                }
                bool has_calibration() { return image_product->has_calibration(); }
                CScriptJson *get_calibration_raw() { return CScriptJson::fromValue(image_product->get_calibration_raw()); }

                int get_channel_image_idx(const std::string &name) { return image_product->get_channel_image_idx(name); }

                // Checked here: the product reads whatever position and pixel it is given.
                int get_raw_channel_val(int position, int x, int y)
                {
                    // A reference, so the images are not copied for the check. Positions count
                    // entries of this list from 0: with three channels, 0 to 2 pass and 3 throws.
                    const auto &channels = image_product->images;
                    if (position < 0 || (size_t)position >= channels.size())
                        throw std::out_of_range("Channel position " + std::to_string(position) + " is outside the product's " +
                                                std::to_string(channels.size()) + " channels");
                    const image::Image &img = channels[position].image;
                    // Each coordinate is tested alone because an offset inside the buffer is not
                    // enough: in a 10 x 5 image, (10, 0) has offset 10, which is really pixel (0,
                    // 1). The last test covers an image whose size() is smaller than its
                    // dimensions suggest: with a size of 40, (0, 4) has offset 4 * 10 + 0 = 40 and
                    // is refused. Casting before multiplying keeps a product such as 50000 * 50000
                    // from overflowing an int.
                    if (x < 0 || y < 0 || (size_t)x >= img.width() || (size_t)y >= img.height() ||
                        (size_t)y * img.width() + (size_t)x >= img.size())
                        throw std::out_of_range("Pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside channel " +
                                                channels[position].channel_name + " (" + std::to_string(img.width()) + " x " +
                                                std::to_string(img.height()) + ")");
                    return (int)image_product->get_raw_channel_val(position, x, y);
                }

                // These calls take an abs_index, while get_raw_channel_val takes a position in the
                // images list. Both are passed on as given, with no conversion between them.
                void set_channel_wavenumber(int abs_index, double value) { image_product->set_channel_wavenumber(abs_index, value); }
                void set_channel_frequency(int abs_index, double value) { image_product->set_channel_frequency(abs_index, value); }
                double get_channel_wavenumber(int abs_index) { return image_product->get_channel_wavenumber(abs_index); }
                double get_channel_frequency(int abs_index) { return image_product->get_channel_frequency(abs_index); }
                void set_channel_unit(int abs_index, std::string unit) { image_product->set_channel_unit(abs_index, unit); }
            };

            // Declared without a body, so each product type needs its own specialization;
            // registering a type that lacks one does not build.
            template <class T>
            CScriptProduct *ScriptProductFactory();

            // Starts from a default-made product, which the script then fills, for example with
            // load. Unlike opConv_product it adds no reference, since the handle returned is the
            // first one to a new object.
            template <>
            CScriptProduct *ScriptProductFactory<CScriptProduct>()
            {
                return new CScriptProduct(std::make_shared<products::Product>());
            }

            template <>
            CScriptProduct *ScriptProductFactory<CScriptImageProduct>()
            {
                return new CScriptImageProduct(std::make_shared<products::ImageProduct>());
            }

            // The rows both types share. T's methods are CScriptProduct's: an image product's
            // script object is a CScriptProduct at the same address.
            template <class T>
            void registerProductType(const std::string &name, asIScriptEngine *engine)
            {
                const char *N = name.c_str();
                // The namespace stays set when this returns, and registerImageProduct relies on
                // that for everything it adds afterwards.
                engine->SetDefaultNamespace("products");
                engine->RegisterObjectType(N, sizeof(T), asOBJ_REF);
                // For Product the declaration reads "Product@ f()". The joined string is a
                // temporary, but it lives until the call ends.
                engine->RegisterObjectBehaviour(N, asBEHAVE_FACTORY, (name + "@ f()").c_str(), asFUNCTION(ScriptProductFactory<T>), asCALL_CDECL);
                engine->RegisterObjectBehaviour(N, asBEHAVE_ADDREF, "void f()", asMETHOD(CScriptProduct, AddRef), asCALL_THISCALL);
                engine->RegisterObjectBehaviour(N, asBEHAVE_RELEASE, "void f()", asMETHOD(CScriptProduct, Release), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "void set_product_timestamp(double)", asMETHOD(CScriptProduct, set_product_timestamp), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "bool has_product_timestamp()", asMETHOD(CScriptProduct, has_product_timestamp), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "double get_product_timestamp()", asMETHOD(CScriptProduct, get_product_timestamp), asCALL_THISCALL);
                // The declaration must mirror the C++ signature, because the engine builds the
                // native call from it: a plain string stands for a std::string by value, and
                // string &in for the reference that save and load take. Change both sides
                // together.
                engine->RegisterObjectMethod(N, "void set_product_source(string)", asMETHOD(CScriptProduct, set_product_source), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "bool has_product_source()", asMETHOD(CScriptProduct, has_product_source), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "string get_product_source()", asMETHOD(CScriptProduct, get_product_source), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "void save(string &in)", asMETHOD(CScriptProduct, save), asCALL_THISCALL);
                engine->RegisterObjectMethod(N, "void load(string &in)", asMETHOD(CScriptProduct, load), asCALL_THISCALL);
                // A script may assign this handle as well as read it. That changes which JSON
                // object the wrapper points at; the product's own contents are not replaced.
                engine->RegisterObjectProperty(N, "nlohmann::json@ contents", asOFFSET(CScriptProduct, contents));
                // The fields below live in the product, not in the wrapper. With the last argument
                // true, the engine reads the pointer stored at this offset, follows it and adds
                // the field's offset. That takes a raw pointer at a known place, which a
                // shared_ptr does not offer.
                const int held = asOFFSET(CScriptProduct, held);
                engine->RegisterObjectProperty(N, "string instrument_name", asOFFSET(products::Product, instrument_name), held, true);
                engine->RegisterObjectProperty(N, "string type", asOFFSET(products::Product, type), held, true);
            }
        } // namespace

        namespace exp
        {
            bool check_expression_product_composite(CScriptImageProduct &product, std::string expression)
            {
                return products::check_expression_product_composite(product.image_product, expression);
            }

            // The expression names the look-up tables it reads.
            CScriptImage *generate_expression_product_composite(CScriptImageProduct &product, std::string expression)
            {
                // Called for its check alone: the return value is dropped and expression itself
                // goes on to the renderer.
                withoutNul(expression, "The composite expression");
                return new CScriptImage(products::generate_expression_product_composite(product.image_product, expression, nullptr));
            }
        } // namespace exp

        // Must run before registerImageProduct, whose conversion method names Product, and after
        // nlohmann::json is registered, since contents is declared with that type.
        void registerProduct(asIScriptEngine *engine) { registerProductType<CScriptProduct>("Product", engine); }

        // The engine must also know image::Image by now, because a composite function returns a
        // handle to one.
        void registerImageProduct(asIScriptEngine *engine)
        {
            registerProductType<CScriptImageProduct>("ImageProduct", engine);
            const char *N = "ImageProduct";
            using IP = CScriptImageProduct;
            // An implicit conversion: a script can pass an ImageProduct where a Product handle is
            // expected without writing a cast.
            engine->RegisterObjectMethod(N, "Product@ opImplConv()", asMETHOD(IP, opConv_product), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "void set_proj_cfg(nlohmann::json@)", asMETHOD(IP, set_proj_cfg), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "void set_proj_cfg_tle_timestamps(nlohmann::json@, nlohmann::json@, nlohmann::json@)",
                                         asMETHOD(IP, set_proj_cfg_tle_timestamps), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "nlohmann::json@ get_proj_cfg(int)", asMETHOD(IP, get_proj_cfg), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "bool has_proj_cfg()", asMETHOD(IP, has_proj_cfg), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "void set_calibration(string, nlohmann::json@)", asMETHOD(IP, set_calibration), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "bool has_calibration()", asMETHOD(IP, has_calibration), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "nlohmann::json@ get_calibration_raw()", asMETHOD(IP, get_calibration_raw), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "int get_channel_image_idx(string &in)", asMETHOD(IP, get_channel_image_idx), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "int get_raw_channel_val(int, int, int)", asMETHOD(IP, get_raw_channel_val), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "void set_channel_wavenumber(int, double)", asMETHOD(IP, set_channel_wavenumber), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "void set_channel_frequency(int, double)", asMETHOD(IP, set_channel_frequency), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "double get_channel_wavenumber(int)", asMETHOD(IP, get_channel_wavenumber), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "double get_channel_frequency(int)", asMETHOD(IP, get_channel_frequency), asCALL_THISCALL);
            engine->RegisterObjectMethod(N, "void set_channel_unit(int, string)", asMETHOD(IP, set_channel_unit), asCALL_THISCALL);
            // Works as held does in the shared rows, but through the pointer typed as
            // ImageProduct, because these offsets are measured from the start of that class.
            const int held = asOFFSET(IP, image_product);
            engine->RegisterObjectProperty(N, "bool save_as_matrix", asOFFSET(products::ImageProduct, save_as_matrix), held, true);
            engine->RegisterObjectProperty(N, "bool d_no_not_save_images", asOFFSET(products::ImageProduct, d_no_not_save_images), held, true);
            engine->RegisterObjectProperty(N, "bool d_no_not_load_images", asOFFSET(products::ImageProduct, d_no_not_load_images), held, true);
            engine->RegisterGlobalFunction("bool check_expression_product_composite(ImageProduct&, string)",
                                           asFUNCTION(exp::check_expression_product_composite), asCALL_CDECL);
            engine->RegisterGlobalFunction("image::Image@ generate_expression_product_composite(ImageProduct&, string)",
                                           asFUNCTION(exp::generate_expression_product_composite), asCALL_CDECL);
        }
    } // namespace script
} // namespace corvane
