/*
 * Turns a text expression over a product's channels into a composite image. The text is cut into
 * definitions and a final expression, whose unknown names are found by trial evaluation and then
 * bound to sampled images. Rows are evaluated in parallel: a thread works with its own parser,
 * variables and projection, while the images are shared and only read. A single-result expression
 * without map functions runs a row at a time, in blocks where its form allows; others go pixel by
 * pixel. Results are clamped to 0..1 and scaled to the output's range. Progress of -1 on entry
 * asks only whether the composite can be made.
 */
#include "products/image/product_expression.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/resources.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "image/processing/tone.h"
#include "products/image/image_calibrator.h"
#include "projection/equirectangular_projection.h"
#include "projection/projection.h"
#include "utils/files.h"
#include "utils/strings.h"

#include <muParser.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

namespace corvane
{
    namespace products
    {
        namespace
        {
            // A calibrated channel under a name of its own. "ir=calib(4,K,200,300)" gives name
            // "ir", channel "4", unit "K", min 200 and max 300, so 250 K enters the expression as
            // about 0.5. The word before the parenthesis is not looked at; having four parameters
            // is what makes a statement one of these.
            struct CalibChannelCfg
            {
                bool valid = false;
                std::string name;
                std::string channel;
                std::string unit;
                double min = 0;
                double max = 0;
            };

            // One whole-world plate carrée map and what its function needs to place the
            // output pixel being evaluated on it.
            struct EquP
            {
                std::shared_ptr<image::Image> image;
                // x and y point at the owning Evaluator's counters. muparser passes a function
                // only its arguments, so this is how equpProcess learns which output pixel is
                // being evaluated.
                const uint64_t *x = nullptr;
                const uint64_t *y = nullptr;
                // Belongs to the same Evaluator as x and y, which has to outlive this pointer.
                projection::Projection *proj = nullptr;
                bool proj_valid = false;
                projection::EquirectangularProjection grid; // the map's whole-world grid
            };

            // A token bound to a sampled image. The images are shared by every evaluating
            // thread; each thread keeps its own variables.
            struct TokenS
            {
                // Index of the source channel in the product; the reference token's index selects
                // the projection of the composite.
                int abs_index = -1;
                // Either a non-owning pointer to the product's own image, for a raw channel, or a
                // private copy, for an equalized or calibrated one.
                std::shared_ptr<image::Image> image;
                // Maps the token's pixels to the frame shared by the product's channels and back;
                // sampleToken uses it when the grids differ.
                ChannelTransform transform;
                size_t width = 0, height = 0;
                // One over the image's largest sample value, so that a multiplication brings a
                // sample to 0..1. It is 0 for an image whose maxval is not positive, which makes
                // its samples 0 instead of dividing by zero.
                double inv_max = 1;
                bool identity = false; // reference and token grids coincide
            };

            // The parameter text of a statement: after its first "(" up to its first ")".
            std::vector<std::string> parameterParts(const std::string &statement)
            {
                // Without a "(" the text starts at 0, so a plain macro such as "m=ch1+ch2" comes
                // back as one part holding the whole statement. The caller therefore cannot tell a
                // macro from a one-parameter definition by the count alone and also looks for
                // "=lut" and "=equp".
                size_t open = statement.find('(');
                size_t start = open == std::string::npos ? 0 : open + 1;
                size_t close = statement.find(')', start);
                std::string text = statement.substr(start, close == std::string::npos ? std::string::npos : close - start);
                return splitString(text, ',');
            }

            // Spaces and line breaks go everywhere, also inside channel names, units and file
            // names, so a name containing a space cannot be matched later. Tabs are kept.
            std::string removeWhitespace(const std::string &text)
            {
                std::string out;
                out.reserve(text.size());
                for (char c : text)
                    if (c != ' ' && c != '\r' && c != '\n')
                        out += c;
                return out;
            }

            // Replaces each "{...}" by the name of the channel the product finds for that text: if
            // "{10.8um}" finds channel "4", "ch{10.8um}" becomes "ch4". A second "{" before the
            // "}" drops what was collected, so "{a{b}" looks up "b". A "}" with nothing open is
            // left out.
            std::string resolveUnitReferences(ImageProduct *product, const std::string &text)
            {
                std::string out, collected;
                bool open = false;
                for (char c : text)
                {
                    if (c == '{')
                    {
                        open = true;
                        collected.clear();
                    }
                    else if (c == '}' && open)
                    {
                        open = false;
                        out += product->get_channel_image_by_unitstr(collected).channel_name;
                    }
                    else if (open)
                        collected += c;
                    else if (c != '}')
                        out += c;
                }
                if (open)
                    out += "{" + collected; // an unclosed reference stays as written
                return out;
            }

            // Resource paths from presets and typed expressions must stay inside the resources.
            std::string checkedResourcePath(const std::string &path, const char *what)
            {
                if (!isContainedRelativePath(path))
                    throw TESSARY_ERROR(std::string("Invalid ") + what + " path " + path + "! Must be a resource path");
                return resources::getResourcePath(path);
            }

            // The picture a LUT or an EquP map names: one that cannot be read would make every
            // value it gives -1, and the composite black, which would be taken for a result.
            std::shared_ptr<image::Image> loadMapImage(const std::string &name, const char *what)
            {
                const std::string path = checkedResourcePath(name, what);
                // With an error code, a path that cannot be examined counts as missing instead of
                // throwing a filesystem exception with another message.
                std::error_code ec;
                if (!std::filesystem::exists(path, ec))
                    throw TESSARY_ERROR(std::string("A specified ") + what + " does not exist");
                if (const char *kind = image::not_an_image_file(path))
                    throw TESSARY_ERROR(std::string("The ") + what + " " + name + " is " + kind + ", not an image");
                auto img = std::make_shared<image::Image>();
                image::load_img(*img, path);
                // The load call gives back no status that is tested here, so a failed decode is
                // recognised by the image still being empty.
                if (img->size() == 0)
                    throw TESSARY_ERROR(std::string("The ") + what + " " + name + " could not be decoded (an error line above says why)");
                return img;
            }

            // Map function called by muparser with one argument, the map's channel counted from 0.
            // It gives -1 for a channel the map does not have, 0 where the output pixel has no
            // place on the Earth or the map, and otherwise the map's sample as 0..1. The output
            // pixel becomes a longitude and latitude through the projection, then a map pixel
            // through the grid.
            double equpProcess(void *equp_ptr, double channel)
            {
                EquP *equp = (EquP *)equp_ptr;
                const image::Image &img = *equp->image;
                if (img.size() == 0 || std::isnan(channel) || channel < 0 || channel >= img.channels())
                    return -1;
                geodetic::geodetic_coords_t position;
                // The validity test comes first so that a projection that was not set up is not
                // called. A true result from inverse() means the pixel has no position, as with
                // one looking past the Earth's edge.
                if (!equp->proj_valid || equp->proj->inverse((double)*equp->x, (double)*equp->y, position, nullptr, false))
                    return 0;
                float lon = (float)position.lon;
                // The grid runs from -180 to 180, so a longitude given as 190 has to become -170
                // before it is looked up.
                if (lon > 180)
                    lon -= 360;
                int px, py;
                equp->grid.forward(lon, (float)position.lat, px, py);
                // Negative coordinates are how the grid reports a point outside it; they must be
                // caught before the casts to size_t, which would turn them into huge indices.
                if (px < 0 || py < 0)
                    return 0;
                return (double)img.get((int)channel, (size_t)px, (size_t)py) / img.maxval();
            }

            // What parseDefinitions makes of the text. The expression already has its macros put
            // in; calibrated channels, LUTs and maps stay as names in it that are resolved later.
            // An empty ref_channel means the first token found is the reference.
            struct Definitions
            {
                std::string expression;
                std::map<std::string, CalibChannelCfg> calibrated;
                std::vector<LutCfg> luts;
                std::vector<EqupCfg> equps;
                std::string ref_channel;
            };

            // Everything before the last ";" defines something and the last statement is the
            // expression. Macros are put into the expression in the order written, and only there,
            // so a macro may use another one only if that one is defined after it:
            // "a=b+1;b=ch2;a*2" becomes "(b+1)*2" and then "((ch2)+1)*2". A malformed number
            // throws; a malformed macro is logged and skipped.
            Definitions parseDefinitions(ImageProduct *product, std::string text)
            {
                Definitions defs;
                // Whitespace goes first, so the text inside the braces reaches the product's
                // lookup without spaces.
                text = resolveUnitReferences(product, removeWhitespace(text));
                if (text.find(';') == std::string::npos)
                {
                    defs.expression = text;
                    return defs;
                }
                std::vector<std::string> statements = splitString(text, ';');
                // A text of nothing but separators may leave no statement, and back() on an empty
                // vector is undefined.
                if (statements.empty())
                    return defs;
                defs.expression = statements.back();
                statements.pop_back();
                try
                {
                    for (auto &statement : statements)
                    {
                        if (statement == defs.expression)
                            continue;
                        std::vector<std::string> params = parameterParts(statement);
                        // The order of the tests matters: four parameters win over the "=lut" and
                        // "=equp" forms, and these win over a plain macro, which also has an "=".
                        // A macro whose first parentheses hold four comma-separated parts is thus
                        // read as a calibrated channel.
                        if (params.size() == 4)
                        {
                            CalibChannelCfg cfg;
                            cfg.valid = true;
                            cfg.name = statement.substr(0, statement.find('='));
                            cfg.channel = params[0];
                            cfg.unit = params[1];
                            // std::stod throws on text that does not start with a number; the
                            // catch below turns that into the parsing error.
                            cfg.min = std::stod(params[2]);
                            cfg.max = std::stod(params[3]);
                            defs.calibrated.emplace(cfg.name, cfg); // a second definition of a name is dropped
                        }
                        else if (statement.find("=lut") != std::string::npos && params.size() == 1)
                            defs.luts.push_back({true, statement.substr(0, statement.find("=lut")), params[0]});
                        else if (statement.find("=equp") != std::string::npos && params.size() == 1)
                            defs.equps.push_back({true, statement.substr(0, statement.find("=equp")), params[0]});
                        else if (statement.find('=') != std::string::npos)
                        {
                            std::vector<std::string> parts = splitString(statement, '=');
                            // The statement must split into a name and a body. "m=ch1>=ch2" has a
                            // second "=" and gives three parts, so a macro body cannot hold a
                            // comparison written with "=".
                            if (parts.size() != 2)
                            {
                                logger->warn("Invalid macro config!");
                                continue;
                            }
                            // A reserved name: it picks the grid of the output and is not put into
                            // the expression.
                            if (parts[0] == "ref_channel")
                            {
                                defs.ref_channel = parts[1];
                                logger->log(slog::LOG_INFO, "Using reference channel : " + parts[1]);
                            }
                            else if (!parts[0].empty())
                                replaceAllStr(defs.expression, parts[0], "(" + parts[1] + ")");
                        }
                    }
                }
                catch (std::exception &e)
                {
                    throw TESSARY_ERROR(std::string("Error parsing equation parameters! ") + e.what());
                }
                return defs;
            }

            // Stand-ins for the LUT and map functions while tokens are discovered.
            double lutPlaceholder(void *, double, double, double) { return 0; }
            double equpPlaceholder(void *, double) { return 0; }

            // Image::clampf, inlined into the pixel loops: not-a-number and infinities give 0.
            inline double clampUnit(double v) { return std::isfinite(v) ? (v < 0 ? 0 : (v > 1 ? 1 : v)) : 0; }

            // muparser's compiled form of a one-result expression, run over a block of pixels at
            // a time: each instruction goes over the whole block before the next, so the
            // interpreting is paid once per block and the arithmetic runs in tight loops,
            // where muparser's bulk mode walks every instruction again for each pixel. Each
            // instruction does what muparser's own evaluation does, on the same values in the
            // same order, so the results are the same to the bit. Forms it does not take
            // (if-then-else, string and bulk functions, user-defined operators, assignments)
            // stay with muparser.
            class BlockProgram
            {
            public:
                // Pixels handled per pass. A stack level takes 256 doubles of 8 bytes, or 2 KiB,
                // so the few levels of a usual expression stay small enough for a processor's
                // nearest cache.
                static constexpr size_t BLOCK = 256;

                // False when the expression holds a form left to muparser.
                bool compile(const mu::ParserByteCode &code)
                {
                    // Walks the byte code once, keeping count of the stack depth each instruction
                    // leaves. Two loads and an addition go 1, 2, 1: the deepest is 2, so the stack
                    // gets 2 * 256 = 512 doubles. runBlock repeats the same counting without
                    // checks, so an instruction admitted here needs the same pops and pushes
                    // there. After a false return the program must not be run, as it may be cut
                    // short.
                    program.clear();
                    int depth = 0, deepest = 0;
                    for (const mu::SToken *tok = code.GetBase(); tok->Cmd != mu::cmEND; ++tok)
                    {
                        int pops = 0, pushes = 0;
                        switch (tok->Cmd)
                        {
                        case mu::cmLE:
                        case mu::cmGE:
                        case mu::cmNEQ:
                        case mu::cmEQ:
                        case mu::cmLT:
                        case mu::cmGT:
                        case mu::cmADD:
                        case mu::cmSUB:
                        case mu::cmMUL:
                        case mu::cmDIV:
                        case mu::cmPOW:
                        case mu::cmLAND:
                        case mu::cmLOR:
                            pops = 2, pushes = 1;
                            break;
                        case mu::cmVAR:
                        case mu::cmVAL:
                        case mu::cmVARPOW2:
                        case mu::cmVARPOW3:
                        case mu::cmVARPOW4:
                        case mu::cmVARMUL:
                            pushes = 1;
                            break;
                        case mu::cmFUNC:
                            // muparser marks functions with a variable number of arguments, such
                            // as min and max, by a negative count; these and functions of more
                            // than three arguments have no case in runBlock. Three is enough for a
                            // LUT's x, y and channel.
                            if (tok->Fun.argc < 0 || tok->Fun.argc > 3)
                                return false;
                            pops = tok->Fun.argc, pushes = 1;
                            break;
                        default:
                            return false;
                        }
                        // Refuses code that would take more than the stack holds, which keeps
                        // level() from being asked for a place before the buffer.
                        if (depth < pops)
                            return false;
                        depth += pushes - pops;
                        deepest = std::max(deepest, depth);
                        program.push_back(*tok);
                    }
                    // One value must be left at the end, since runBlock copies only the first
                    // level out. This also turns away an empty program and an expression with
                    // several results.
                    if (depth != 1)
                        return false;
                    // Sized here once for the deepest point, so that running allocates nothing.
                    stack.assign((size_t)deepest * BLOCK, 0.0);
                    return true;
                }

                // results[i] for i in [0, count), the variables being read at the same index.
                void run(double *results, size_t count)
                {
                    // A row of 600 pixels is run as blocks of 256, 256 and 88. The start is passed
                    // on as an offset because variables are read from the whole row, while the
                    // stack is used again from its beginning for each block.
                    for (size_t start = 0; start < count; start += BLOCK)
                        runBlock(start, std::min(BLOCK, count - start), results + start);
                }

            private:
                // Copies of muparser's instructions, without the end mark. The loads among them
                // hold the addresses of the variables bound at compile time, so those arrays must
                // neither move nor shrink while the program is in use.
                std::vector<mu::SToken> program;
                std::vector<double> stack; // BLOCK values per level

                // Levels count from 1, so a depth of 0 means an empty stack and the current depth
                // is also the number of the top level.
                double *level(int k) { return stack.data() + (size_t)(k - 1) * BLOCK; }

                void runBlock(size_t offset, size_t n, double *result)
                {
                    int depth = 0;
                    for (const mu::SToken &tok : program)
                    {
                        // The load codes lie side by side in muparser's enumeration, from cmVAR to
                        // cmVARMUL, so one range test picks out those that compile() admits.
                        if (tok.Cmd >= mu::cmVAR && tok.Cmd <= mu::cmVARMUL)
                        {
                            // Loads: onto a new level.
                            double *to = level(++depth);
                            // A constant has no variable behind it, so no address is worked out
                            // for it.
                            const double *v = tok.Cmd == mu::cmVAL ? nullptr : tok.Val.ptr + offset;
                            switch (tok.Cmd)
                            {
                            case mu::cmVAR:
                                std::copy(v, v + n, to);
                                break;
                            case mu::cmVAL:
                                std::fill(to, to + n, tok.Val.data2);
                                break;
                            case mu::cmVARPOW2:
                                for (size_t i = 0; i < n; i++)
                                    to[i] = v[i] * v[i];
                                break;
                            case mu::cmVARPOW3:
                                for (size_t i = 0; i < n; i++)
                                    to[i] = v[i] * v[i] * v[i];
                                break;
                            case mu::cmVARPOW4:
                                for (size_t i = 0; i < n; i++)
                                    to[i] = v[i] * v[i] * v[i] * v[i];
                                break;
                            default: // cmVARMUL
                            {
                                // A scaled variable in one instruction: with mul 2 and add 3, a
                                // sample of 0.5 gives 4.
                                const double mul = tok.Val.data, add = tok.Val.data2;
                                for (size_t i = 0; i < n; i++)
                                    to[i] = v[i] * mul + add;
                                break;
                            }
                            }
                            continue;
                        }
                        if (tok.Cmd == mu::cmFUNC)
                        {
                            // The callable also carries the user data given when the function was
                            // defined; call_fun puts it in front of the arguments, which is how a
                            // LUT function receives its image.
                            const mu::generic_callable_type &f = tok.Fun.cb;
                            switch (tok.Fun.argc)
                            {
                            case 0:
                            {
                                double *to = level(++depth);
                                // Called once per pixel, not once per block, because a function
                                // without arguments may still give another value each time.
                                for (size_t i = 0; i < n; i++)
                                    to[i] = f.call_fun<0>();
                                break;
                            }
                            case 1:
                            {
                                // One value goes and one comes, so the depth stays and the result
                                // overwrites its own argument.
                                double *x = level(depth);
                                for (size_t i = 0; i < n; i++)
                                    x[i] = f.call_fun<1>(x[i]);
                                break;
                            }
                            case 2:
                            {
                                // The result takes the first argument's level. From depth 3, x is
                                // level 2 and y is level 3, and the depth is 2 afterwards.
                                depth -= 1;
                                double *x = level(depth), *y = level(depth + 1);
                                for (size_t i = 0; i < n; i++)
                                    x[i] = f.call_fun<2>(x[i], y[i]);
                                break;
                            }
                            default:
                            {
                                // Three values go and one comes, a net loss of two; y and z lie
                                // just above the new top and are still intact when read.
                                depth -= 2;
                                double *x = level(depth), *y = level(depth + 1), *z = level(depth + 2);
                                for (size_t i = 0; i < n; i++)
                                    x[i] = f.call_fun<3>(x[i], y[i], z[i]);
                                break;
                            }
                            }
                            continue;
                        }
                        // Binary operators: the two top levels give one.
                        depth -= 1;
                        // The left operand lies lower because it was loaded first. Subtraction,
                        // division, power and the comparisons depend on this order. The result
                        // replaces the left operand.
                        double *a = level(depth);
                        const double *b = level(depth + 1);
                        switch (tok.Cmd)
                        {
                        // Comparisons and the logical operators store 1 or 0 as a double, so they
                        // can be used as factors: "(ch1>0.5)*ch2" keeps ch2 only where ch1 is
                        // above one half.
                        case mu::cmLE:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] <= b[i];
                            break;
                        case mu::cmGE:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] >= b[i];
                            break;
                        case mu::cmNEQ:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] != b[i];
                            break;
                        case mu::cmEQ:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] == b[i];
                            break;
                        case mu::cmLT:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] < b[i];
                            break;
                        case mu::cmGT:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] > b[i];
                            break;
                        case mu::cmADD:
                            for (size_t i = 0; i < n; i++)
                                a[i] += b[i];
                            break;
                        case mu::cmSUB:
                            for (size_t i = 0; i < n; i++)
                                a[i] -= b[i];
                            break;
                        case mu::cmMUL:
                            for (size_t i = 0; i < n; i++)
                                a[i] *= b[i];
                            break;
                        // Dividing by zero is let through: it gives an infinity or not-a-number,
                        // which clampUnit turns into 0 when the pixel is written, unless the
                        // expression does something else with it first.
                        case mu::cmDIV:
                            for (size_t i = 0; i < n; i++)
                                a[i] /= b[i];
                            break;
                        case mu::cmPOW:
                            for (size_t i = 0; i < n; i++)
                                a[i] = std::pow(a[i], b[i]);
                            break;
                        case mu::cmLAND:
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] && b[i];
                            break;
                        default: // cmLOR
                            for (size_t i = 0; i < n; i++)
                                a[i] = a[i] || b[i];
                            break;
                        }
                    }
                    // compile() made sure that exactly one value remains, so the result is in the
                    // first level.
                    std::copy(level(1), level(1) + n, result);
                }
            };

            // One evaluating thread's parser with its own variables and maps.
            struct Evaluator
            {
                // Holds the addresses of this object's values or rows and of its maps. Those
                // vectors get their final size before anything is bound and must not be resized,
                // nor the Evaluator moved, afterwards.
                mu::Parser parser;
                // Pixel mode: one value per token, in token order, overwritten before each
                // evaluation.
                std::vector<double> values;
                // Row mode: one row of values per token, evaluated by the parser in one call.
                std::vector<std::vector<double>> rows;
                // Row mode only: one result per pixel of the row; empty otherwise.
                std::vector<double> results;
                // Row mode over blocks of pixels, when the expression's form allows it.
                BlockProgram blocks;
                bool use_blocks = false;
                // One entry per map definition. The pictures are shared between threads, but the
                // pointers inside lead to this Evaluator's pixel and projection.
                std::vector<EquP> equps;
                // Each thread looks pixels up in a projection of its own.
                projection::Projection proj;
                // The output pixel being evaluated, read by equpProcess through the pointers in
                // equps; both must be set before the parser is called.
                uint64_t x = 0, y = 0;
            };

            // The value of token `t` at output pixel (x, y): its sample brought to 0..1, 0
            // outside its image.
            inline double sampleToken(const TokenS &t, const TokenS &ref, size_t x, size_t y)
            {
                // No transform is needed on a common grid, but the sizes may still differ: at x =
                // 900 a token 800 wide gives 0 under a reference 1000 wide.
                if (t.identity)
                    return (x < t.width && y < t.height) ? t.image->get(y * t.width + x) * t.inv_max : 0.0;
                double px = (double)x, py = (double)y;
                // Two steps, through the frame the channels share: the reference's transform takes
                // the output pixel there, and the token's inverse transform brings it to a
                // position in the token's own image.
                ref.transform.forward(px, py);
                t.transform.reverse(px, py);
                // Tested before any cast to size_t, which is undefined for a negative
                // floating-point value.
                if (px < 0 || py < 0 || px >= (double)t.width || py >= (double)t.height)
                    return 0;
                // A position that falls exactly on a pixel takes the stored sample; only positions
                // in between are interpolated.
                if (px == std::floor(px) && py == std::floor(py))
                    return t.image->get((size_t)py * t.width + (size_t)px) * t.inv_max;
                return t.image->get_pixel_bilinear(0, px, py) * t.inv_max;
            }
        } // namespace

        // LUT function called by muparser as name(x, y, channel). x runs over the columns and y
        // over the rows, both from 0 to 1; the channel counts from 0 and loses its fraction. The
        // answer is the sample as 0..1, or -1 for a channel the picture does not have, which an
        // expression can test for and which is written as 0 if left alone.
        double lutProcess(void *lut_image, double x, double y, double channel)
        {
            const image::Image &img = *(const image::Image *)lut_image;
            if (img.size() == 0 || std::isnan(channel) || channel < 0 || channel >= img.channels())
                return -1;
            // Coordinates outside 0..1 take the nearest edge. Not-a-number becomes 0 because
            // converting it to size_t is undefined.
            auto unit = [](double v) { return std::isnan(v) ? 0.0 : (v < 0 ? 0.0 : (v > 1 ? 1.0 : v)); };
            // Scaled by width - 1 so that 1 lands on the last column, and cut down, not rounded:
            // in a picture 256 wide, 0.5 gives 127.5 and so column 127.
            size_t column = (size_t)((img.width() - 1) * unit(x));
            size_t row = (size_t)((img.height() - 1) * unit(y));
            return (double)img.get((int)channel, column, row) / img.maxval();
        }

        // Finds the names an expression needs by evaluating it until muparser stops complaining: a
        // name it does not know is noted, defined as a constant and the evaluation tried again.
        // Names come in the order muparser meets them, so "ch2-ch1" gives ch2, then ch1, and the
        // first is the default reference. `outputs`, when not null, receives the number of
        // comma-separated results. Any other parser error, such as bad syntax, is thrown.
        std::vector<std::string> get_required_tokens(std::string expression, std::vector<LutCfg> luts, std::vector<EqupCfg> equps, int *outputs)
        {
            std::vector<std::string> tokens;
            static image::Image placeholder;
            try
            {
                mu::Parser parser;
                for (auto &lut : luts)
                    parser.DefineFunUserData(lut.name, lutPlaceholder, &placeholder, true);
                for (auto &equp : equps)
                    parser.DefineFunUserData(equp.name, equpPlaceholder, &placeholder, true);
                parser.SetExpr(expression);
                while (true)
                {
                    try
                    {
                        int count = 0;
                        parser.Eval(count);
                        if (outputs != nullptr)
                            *outputs = count;
                        return tokens;
                    }
                    catch (mu::Parser::exception_type &e)
                    {
                        // Only an unknown name is dealt with here; a syntax error or a wrong
                        // number of arguments goes to the outer handler.
                        if (e.GetCode() != mu::ecUNASSIGNABLE_TOKEN)
                            throw;
                        std::string token = e.GetToken();
                        // A token the parser keeps refusing would loop forever.
                        if (token.empty() || std::find(tokens.begin(), tokens.end(), token) != tokens.end())
                            throw;
                        // The value does not matter, since the results of these trial evaluations
                        // are thrown away.
                        parser.DefineConst(token, 1);
                        tokens.push_back(token);
                    }
                }
            }
            catch (mu::Parser::exception_type &e)
            {
                throw TESSARY_ERROR(e.GetMsg());
            }
        }

        // Works in this order: parse, find the tokens, load the maps, bind each token to an image,
        // set up the output on the reference's grid, build the evaluators, run the rows, attach
        // the projection. When *progress is -1 on entry it stops before any picture is loaded and
        // returns an empty image, leaving 1 in *progress if the composite can be made and 0 if
        // only the calibration is lacking; other obstacles throw.
        image::Image generate_expression_product_composite(ImageProduct *product, std::string expression, float *progress)
        {
            // Must be read before anything is written to *progress, since the same variable
            // carries the question and the answer.
            const bool check_only = progress != nullptr && *progress == -1;
            Definitions defs = parseDefinitions(product, expression);
            if (!check_only)
                logger->log(slog::LOG_DEBUG, "Final Expression " + defs.expression);

            int outputs = 0;
            std::vector<std::string> tokens = get_required_tokens(defs.expression, defs.luts, defs.equps, &outputs);
            // Each result becomes one channel of the output, so "ch3,ch2,ch1" makes a
            // three-channel image.
            if (outputs > 4)
                throw TESSARY_ERROR("Can't have more than 4 output channels!");

            const bool calibrated = product->contents.is_object() && product->contents.contains("calibration");
            if (check_only)
            {
                *progress = 1;
                for (auto &token : tokens)
                    if (token.size() > 2 && token.rfind("ch", 0) == 0)
                        product->get_channel_image(token.substr(2));
                // This goes over the definitions, not the tokens, so a calibrated channel that the
                // expression does not use counts too.
                for (auto &[name, cfg] : defs.calibrated)
                {
                    product->get_channel_image(cfg.channel);
                    // "equalized" is made from the raw image and "sun_angle" is accepted without a
                    // calibration too; any other unit needs the product's own.
                    if (!calibrated && cfg.unit != "equalized" && cfg.unit != "sun_angle")
                        *progress = 0;
                }
                return image::Image();
            }

            try
            {
                // Loaded once for all threads. The parsers keep bare pointers to these images, so
                // both lists have to live until the last row is done.
                std::vector<std::shared_ptr<image::Image>> lut_images;
                for (auto &lut : defs.luts)
                {
                    logger->log(slog::LOG_TRACE, "Needs LUT " + lut.path + " as " + lut.name);
                    lut_images.push_back(loadMapImage(lut.path, "LUT"));
                }
                std::vector<std::shared_ptr<image::Image>> equp_images;
                for (auto &equp : defs.equps)
                {
                    logger->log(slog::LOG_TRACE, "Needs EquP " + equp.path + " as " + equp.name);
                    equp_images.push_back(loadMapImage(equp.path, "EquP"));
                }

                // An expression of constants only has no channel to take the size, depth and
                // projection from.
                if (tokens.empty())
                    throw TESSARY_ERROR("No channel in expression!");

                // Looked up with the first channel bound; a product may name a folder that is not
                // followed, and then keeps its channels.
                bool lazy = product->contents.is_object() && product->contents.contains("lazyload_path");
                // Stays empty until the product has been asked, so it is asked once and not for
                // each token.
                std::optional<std::string> lazy_folder;
                std::vector<TokenS> bound;
                // -1 stands for a reference that was named but not yet met among the tokens;
                // without a name the first token serves.
                int reference = defs.ref_channel.empty() ? 0 : -1;
                for (size_t i = 0; i < tokens.size(); i++)
                {
                    const std::string &token = tokens[i];
                    TokenS t;
                    std::string channel;
                    const CalibChannelCfg *cal = nullptr;
                    // Tested before the definitions, so a name of more than two letters that
                    // begins with "ch" is read as a raw channel even if a calibrated channel has
                    // that name. The rest is the channel's name: "ch4" means "4".
                    if (token.size() > 2 && token.rfind("ch", 0) == 0)
                    {
                        channel = token.substr(2);
                        logger->log(slog::LOG_TRACE, "Needs channel " + channel);
                    }
                    else
                    {
                        auto found = defs.calibrated.find(token);
                        if (found == defs.calibrated.end())
                            throw TESSARY_ERROR("Token " + token + " is invalid!");
                        cal = &found->second;
                        channel = cal->channel;
                        logger->log(slog::LOG_TRACE, "Needs calibrated channel " + cal->channel + " as " + cal->unit);
                    }
                    ImageProduct::ImageHolder &holder = product->get_channel_image(channel);
                    // When the product gives no folder, `lazy` turns false for good: nothing is
                    // loaded here, and the channels are not cleared at the end either.
                    if (lazy && !lazy_folder)
                        lazy = (lazy_folder = product->lazy_channel_folder()).has_value();
                    if (lazy)
                    {
                        logger->log(slog::LOG_TRACE, "Load " + holder.channel_name);
                        product->load_channel_image(holder, *lazy_folder);
                    }
                    // A channel without an image would make its plane of the composite all zeros,
                    // or the composite empty, and either be taken for a result.
                    product->require_channel(holder);
                    if (cal == nullptr)
                        t.image = std::shared_ptr<image::Image>(std::shared_ptr<image::Image>(), &holder.image); // read in place
                    else if (cal->unit == "equalized")
                    {
                        // Equalized on a copy, because the product's image may be read in place by
                        // another token of the same expression.
                        t.image = std::make_shared<image::Image>(holder.image);
                        image::equalize(*t.image, false);
                    }
                    else
                        t.image = std::make_shared<image::Image>(generate_calibrated_product_channel(product, cal->channel, cal->min, cal->max, cal->unit, progress));
                    t.abs_index = holder.abs_index;
                    // The transform of the source channel also fits an equalized or calibrated
                    // image, which lies on the same grid.
                    t.transform = holder.ch_transform;
                    t.width = t.image->width();
                    t.height = t.image->height();
                    t.inv_max = t.image->maxval() > 0 ? 1.0 / t.image->maxval() : 0;
                    // bound[i] belongs to tokens[i]; the evaluators rely on this when they bind
                    // variables by name.
                    bound.push_back(std::move(t));
                    // Compared with the channel's name, not the token's: for "ir" defined on
                    // channel 4 the text needed is "ref_channel=4". If several tokens use that
                    // channel, the last one is taken.
                    if (!defs.ref_channel.empty() && defs.ref_channel == channel)
                        reference = (int)i;
                }
                // Reached when the named channel is not used by the expression, even if the
                // product has it.
                if (reference == -1)
                    throw TESSARY_ERROR("Reference channel " + defs.ref_channel + " not found! Must be present/used in equation!");

                const TokenS &ref = bound[reference];
                // With no transform on either side pixel (x, y) is the same place in both images,
                // which allows the direct reads below. Equal sizes are not implied.
                for (auto &t : bound)
                    t.identity = ref.transform.getType() == ChannelTransform::TYPE_NONE && t.transform.getType() == ChannelTransform::TYPE_NONE;
                const size_t width = ref.width, height = ref.height;
                // Size and depth come from the reference alone; the other tokens are resampled to
                // it.
                image::Image out(ref.image->depth(), width, height, outputs);

                projection::Projection composite_proj;
                bool proj_valid = false;
                if (!defs.equps.empty())
                {
                    // A map is placed by where each pixel lies: without a projection every pixel
                    // gets nothing of it, and the composite would be black.
                    std::string no_projection;
                    try
                    {
                        // Each step that fails leaves a reason, and the last one also sets
                        // proj_valid. An empty reason afterwards means the projection is ready.
                        if (!product->has_proj_cfg())
                            no_projection = "the product has no projection";
                        else if (!composite_proj.from_json(product->get_proj_cfg(ref.abs_index)) || !(proj_valid = composite_proj.init(false, true)))
                            no_projection = composite_proj.problem.empty() ? "its projection cannot be set up" : composite_proj.problem;
                    }
                    catch (std::exception &e)
                    {
                        // A projection that throws while being set up is reported in the same
                        // sentence as one that merely refuses.
                        no_projection = reasonOf(e);
                    }
                    if (!no_projection.empty())
                        throw TESSARY_ERROR("The composite places a map (" + defs.equps[0].name + "=equp) by the product's projection, but " +
                                            no_projection);
                }

                // A single result that depends on nothing but the tokens is evaluated a whole row
                // per parser call; map functions need the pixel being evaluated, so they go
                // pixel by pixel.
                const bool row_mode = outputs == 1 && defs.equps.empty();
                // Every evaluating thread builds its own parser from the same definitions.
                const int threads = std::max(1, omp_get_max_threads());
                // Held by pointer because the parsers and maps keep addresses inside each
                // Evaluator, which would be lost if the objects moved as the list grows.
                std::vector<std::unique_ptr<Evaluator>> evaluators;
                for (int n = 0; n < threads; n++)
                {
                    auto ev = std::make_unique<Evaluator>();
                    ev->values.assign(bound.size(), 0.0);
                    // Has to precede the binding below: growing this list later could leave the
                    // parser with stale addresses.
                    ev->rows.resize(bound.size());
                    ev->results.assign(row_mode ? width : 0, 0.0);
                    ev->equps.resize(defs.equps.size());
                    ev->parser.SetExpr(defs.expression);
                    for (size_t l = 0; l < defs.luts.size(); l++)
                        ev->parser.DefineFunUserData(defs.luts[l].name, lutProcess, lut_images[l].get(), true);
                    if (!defs.equps.empty())
                        ev->proj = composite_proj;
                    for (size_t m = 0; m < defs.equps.size(); m++)
                    {
                        // These pointers lead into this very Evaluator, so a thread that sets its
                        // own x and y does not disturb the maps of another.
                        ev->equps[m] = {equp_images[m], &ev->x, &ev->y, &ev->proj, proj_valid, {}};
                        // The corners are given as north-west, then south-east: the picture's
                        // first row is the north pole and its first column longitude -180.
                        ev->equps[m].grid.init((int)equp_images[m]->width(), (int)equp_images[m]->height(), -180, 90, 180, -90);
                        // Defined with optimisation off, unlike the LUTs. The result depends on
                        // the pixel, which muparser cannot see: a call with a constant argument,
                        // such as one for channel 0, could otherwise be worked out once and used
                        // for the whole image.
                        ev->parser.DefineFunUserData(defs.equps[m].name, equpProcess, &ev->equps[m], false);
                    }
                    for (size_t i = 0; i < bound.size(); i++)
                    {
                        if (row_mode)
                        {
                            ev->rows[i].assign(width, 0.0);
                            // muparser takes the address of the first value; when a row is
                            // evaluated it reads on from there, one value per pixel.
                            ev->parser.DefineVar(tokens[i], ev->rows[i].data());
                        }
                        else
                            ev->parser.DefineVar(tokens[i], &ev->values[i]);
                    }
                    int count = 0;
                    ev->parser.Eval(count); // parses once, so the pixel loop only evaluates
                    // Comes after Eval, which makes the byte code, and after the last variable is
                    // bound, as the copied instructions contain the rows' addresses. If the form
                    // is refused, muparser evaluates the row itself.
                    if (row_mode)
                        ev->use_blocks = ev->blocks.compile(ev->parser.GetByteCode());
                    evaluators.push_back(std::move(ev));
                }

                const double top = out.maxval();
                std::atomic<size_t> rows_done{0};
                // Calibrated channels filled the figure on their way here: the rows count anew.
                if (progress != nullptr)
                    std::atomic_ref<float>(*progress).store(0, std::memory_order_relaxed);
                // Written by the first thread that fails, inside the critical section, and read
                // after the loop when no thread is writing.
                std::string loop_error;
                std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads)
                for (long row = 0; row < (long)height; row++)
                {
                    // An OpenMP loop cannot be left early, so after a failure the remaining rows
                    // are passed over one by one.
                    if (failed.load(std::memory_order_relaxed))
                        continue;
                    // The list has as many entries as the loop may have threads, so the thread
                    // number is a valid index and no two threads share an Evaluator.
                    Evaluator &ev = *evaluators[omp_get_thread_num()];
                    // An exception must not leave a parallel region, as that ends the program.
                    // Failures are kept as text and thrown again after the loop.
                    try
                    {
                        const size_t y = (size_t)row;
                        ev.y = y;
                        if (row_mode)
                        {
                            for (size_t i = 0; i < bound.size(); i++)
                            {
                                double *values = ev.rows[i].data();
                                const TokenS &t = bound[i];
                                // A shortcut giving the same values as sampleToken: on a common
                                // grid, samples deeper than 8 bits are read straight from the
                                // buffer as 16-bit numbers. A row below the token's image goes the
                                // other way and becomes zeros.
                                if (t.identity && y < t.height && t.image->depth() > 8)
                                {
                                    const uint16_t *src = (const uint16_t *)t.image->sample_buffer() + y * t.width;
                                    // For an output 1000 wide and a token 800 wide, 800 samples
                                    // are read and the last 200 values set to 0. These must be
                                    // written, since the row still holds the values of an earlier
                                    // one.
                                    const size_t inside = std::min(width, t.width);
                                    for (size_t x = 0; x < inside; x++)
                                        values[x] = src[x] * t.inv_max;
                                    for (size_t x = inside; x < width; x++)
                                        values[x] = 0;
                                }
                                else
                                    for (size_t x = 0; x < width; x++)
                                        values[x] = sampleToken(t, ref, x, y);
                            }
                            // Both ways read the rows filled above and put one result per pixel
                            // into ev.results.
                            if (ev.use_blocks)
                                ev.blocks.run(ev.results.data(), width);
                            else
                                ev.parser.Eval(ev.results.data(), (int)width);
                            if (out.depth() > 8)
                            {
                                // No lock is needed, as each thread writes only the row it was
                                // given.
                                uint16_t *dst = (uint16_t *)out.sample_buffer() + y * width;
                                for (size_t x = 0; x < width; x++)
                                    dst[x] = (uint16_t)(int)(clampUnit(ev.results[x]) * top);
                            }
                            else
                                for (size_t x = 0; x < width; x++)
                                    out.set(y * width + x, (int)(clampUnit(ev.results[x]) * top));
                        }
                        else
                            for (size_t x = 0; x < width; x++)
                            {
                                // Set before the parser is called, so that the map functions look
                                // up this pixel.
                                ev.x = x;
                                for (size_t i = 0; i < bound.size(); i++)
                                    ev.values[i] = sampleToken(bound[i], ref, x, y);
                                const size_t at = y * width + x;
                                if (outputs == 1)
                                    out.set(at, (int)(clampUnit(ev.parser.Eval()) * top));
                                else
                                {
                                    // The results lie in the parser's own memory and are valid
                                    // until its next evaluation, so they are written out at once,
                                    // result c into channel c.
                                    int count = 0;
                                    const double *r = ev.parser.Eval(count);
                                    for (int c = 0; c < outputs && c < count; c++)
                                        out.set(c, at, (int)(clampUnit(r[c]) * top));
                                }
                            }
                        // Counted once the row is written: the last row shows 100 %.
                        const size_t done = rows_done.fetch_add(1, std::memory_order_relaxed) + 1;
                        if (progress != nullptr)
                        {
                            // Rows end out of order across threads: only ever raise the figure,
                            // so it never steps back nor ends below the last row's.
                            std::atomic_ref<float> shown(*progress);
                            const float now = (float)done / (float)height;
                            float before = shown.load(std::memory_order_relaxed);
                            // A failed exchange puts the current figure into `before`. If this
                            // thread brings 0.30 and another has just stored 0.31, the test fails
                            // and the higher figure stays.
                            while (before < now && !shown.compare_exchange_weak(before, now, std::memory_order_relaxed))
                            {
                            }
                        }
                    }
                    catch (mu::Parser::exception_type &e)
                    {
#pragma omp critical(composite_error)
                        // exchange() gives the earlier state, so only the first failure leaves its
                        // message. muparser's exception does not derive from std::exception, hence
                        // the two handlers.
                        if (!failed.exchange(true))
                            loop_error = e.GetMsg();
                    }
                    catch (std::exception &e)
                    {
#pragma omp critical(composite_error)
                        if (!failed.exchange(true))
                            loop_error = e.what();
                    }
                }
                if (failed)
                    throw TESSARY_ERROR(loop_error);

                // The composite lies on the reference channel's grid, so that channel's projection
                // is the one that fits.
                if (product->contents.is_object() && product->contents.contains("projection_cfg"))
                    image::set_metadata_proj_cfg(out, product->get_proj_cfg(ref.abs_index));

                // Comes after the last row, because raw tokens read these images in place. The
                // loop clears the images of all the product's channels, not only those the
                // expression used.
                if (lazy)
                    for (auto &holder : product->images)
                    {
                        logger->log(slog::LOG_TRACE, "Unload " + holder.channel_name);
                        holder.image.clear();
                    }
                return out;
            }
            catch (mu::Parser::exception_type &e)
            {
                throw TESSARY_ERROR(e.GetMsg());
            }
        }

        // Asks the function above in its check mode and puts the answer in words: empty when the
        // composite can be made, the exception's reason when it threw, and the calibration
        // sentence when it came back with 0. LUT and map pictures are not opened by this check, so
        // a missing one shows only when the composite is made.
        std::string why_expression_product_composite_cannot_be_made(ImageProduct *product, std::string expression)
        {
            float progress = -1;
            try
            {
                generate_expression_product_composite(product, expression, &progress);
            }
            catch (std::exception &e)
            {
                logger->trace("Composite can't be made because : %s [%s]", e.what(), expression.c_str());
                return reasonOf(e);
            }
            // 1 and 0 are written exactly by the check, so comparing a float for equality is sound
            // here.
            return progress == 1 ? "" : "its calibrated channels need the product's calibration, which it has not";
        }

        // Has the same cost and limits as the function it calls, and drops the reason.
        bool check_expression_product_composite(ImageProduct *product, std::string expression)
        {
            return why_expression_product_composite_cannot_be_made(product, expression).empty();
        }
    } // namespace products
} // namespace corvane
