/*
 * Evaluates a formula for every pixel by binding parser variables to doubles that are refilled
 * before each evaluation. The variables point into the local list of channels, so that list must
 * not be resized once they are defined. A first evaluation, made before any pixel is loaded, only
 * tells how many results the formula has and so how many channels the output needs.
 */
#include "image/processing/expression.h"

#include "core/exception.h"
#include "image/meta.h"
#include "utils/strings.h"

#include <muParser.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace image
    {
        Image generate_image_expression(std::vector<ExpressionChannel> channels, std::string expression)
        {
            // This check must come first, because the reference size is read from the first
            // element.
            if (channels.empty())
                throw TESSARY_ERROR("No channels provided!");
            for (auto &ch : channels)
            {
                if (ch.image == nullptr)
                    throw TESSARY_ERROR("Channel " + ch.name + " has no image!");
                // Each input keeps four variables' worth of storage.
                if (ch.image->channels() > 4)
                    throw TESSARY_ERROR("Channel " + ch.name + " has more than 4 channels!");
            }

            const size_t width = channels[0].image->width(), height = channels[0].image->height();
            int depth = 0;
            // Stays JSON null when no input carries a projection, and is stored in the output in
            // that form.
            nlohmann::json proj_cfg = nullptr;
            try
            {
                mu::Parser parser;
                parser.SetExpr(expression);
                for (auto &ch : channels)
                {
                    const Image &img = *ch.image;
                    if (img.width() != width || img.height() != height)
                        throw TESSARY_ERROR("All channels must have the same width!");
                    // A single-channel image uses its name whole, without splitting at commas.
                    if (img.channels() == 1)
                        parser.DefineVar(ch.name, &ch.values[0]);
                    else
                    {
                        std::vector<std::string> names = splitString(ch.name, ',');
                        // For "r,g,b" on three channels, r, g and b are bound to values[0],
                        // values[1] and values[2], the slots the pixel loop fills in the same
                        // order.
                        for (int k = 0; k < img.channels(); k++)
                            parser.DefineVar(k < (int)names.size() ? names[k] : ch.name + "_" + std::to_string(k + 1), &ch.values[k]);
                    }
                    depth = std::max(depth, img.depth());
                    if (has_metadata_proj_cfg(img))
                        proj_cfg = get_metadata_proj_cfg(img);
                }

                int results = 0;
                // The returned values are ignored here; a faulty expression also fails at this
                // point, before the output is allocated.
                parser.Eval(results);
                if (results > 4)
                    throw TESSARY_ERROR("Can't have more than 4 output channels!");

                Image out(depth, width, height, results);
                set_metadata_proj_cfg(out, proj_cfg);
                const double top = out.maxval();
                for (size_t y = 0; y < height; y++)
                    for (size_t x = 0; x < width; x++)
                    {
                        // Each input is divided by its own maximum, so images of different depths
                        // can be mixed in one formula.
                        for (auto &ch : channels)
                        {
                            const Image &img = *ch.image;
                            const double top_in = img.maxval();
                            for (int c = 0; c < img.channels(); c++)
                                ch.values[c] = (double)img.get(c, x, y) / top_in;
                        }
                        int count = 0;
                        const double *r = parser.Eval(count);
                        // The fraction is cut off, not rounded: a result of 0.5 in an 8-bit output
                        // gives 127.
                        for (int l = 0; l < results && l < count; l++)
                            out.set(l, x, y, (int)(top * Image::clampf(r[l])));
                    }
                return out;
            }
            catch (mu::Parser::exception_type &e)
            {
                // Parser errors, from a rejected variable name as well as from evaluation, leave
                // as the program's own exception type.
                throw TESSARY_ERROR(e.GetMsg());
            }
        }
    } // namespace image
} // namespace corvane
