/*
 * Implements the payloads that load, save, show, compute and reproject images in the processing
 * flowgraph. Constructors declare the fixed ports; process() then takes its objects from `inputs`,
 * leaves any result in `outputs` and sets has_run last, so a run that throws does not set it.
 * Objects travel as untyped shared pointers, so a cast is right only if the port's tag matches
 * what it carries. Editable settings are shared between render() and process(), which run on
 * different threads: process() copies them under settings_mtx and does the long work without the
 * lock.
 */
#include "handlers/dataset/flowgraph/image_nodes.h"

#include "core/exception.h"
#include "core/logger.h"
#include "handlers/image/image_handler.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "image/processing/expression.h"
#include "image/processing/tone.h"
#include "handlers/dataset/flowgraph/node_helpers.h"
#include "projection/projection.h"
#include "projection/reprojector.h"
#include "utils/strings.h"
#include "widgets/field_fit.h"
#include "widgets/graph_editor.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace corvane
{
    using namespace flowgraph_nodes;

    namespace
    {
        const char *IMG = "img";

        // The result shares ownership with the port. An unfilled port gives a null pointer, which
        // the callers dereference, so the inputs must be filled before process() starts.
        std::shared_ptr<image::Image> imageOf(const NodeInternal::InOutConfig &port) { return std::static_pointer_cast<image::Image>(port.ptr); }

        // The image of an input, to be changed in place: the object itself when this node
        // alone received it, else a copy of it.
        std::shared_ptr<image::Image> imageToChange(const NodeInternal::InOutConfig &port)
        {
            auto img = imageOf(port);
            return port.shared ? std::make_shared<image::Image>(*img) : img;
        }
    } // namespace

    ImageSource_Node::ImageSource_Node()
    {
        title = "Image Source";
        outputs.push_back({"Image", IMG});
    }

    void ImageSource_Node::process()
    {
        // Throws on an empty path before anything is loaded.
        const std::string file = pathForRun();
        auto img = std::make_shared<image::Image>();
        image::load_img(*img, file);
        // The loader said why (a missing file, one it cannot decode); the run ends here rather
        // than pass nothing on as if it were an image.
        if (img->size() == 0)
            throw TESSARY_ERROR("Image Source : no image could be read from " + file);
        outputs[0].ptr = img;
        has_run = true;
    }

    ImageSink_Node::ImageSink_Node()
    {
        title = "Image Sink";
        inputs.push_back({"Image", IMG});
    }

    void ImageSink_Node::process()
    {
        const std::string file = pathForRun();
        auto img = imageOf(inputs[0]);
        if (img->size() == 0)
            throw TESSARY_ERROR("Image Sink : the image to save to " + file + " is empty!");

        // append_ext() works on a copy because it may change the name. The error for an unknown
        // format can then still quote the path as entered, while a failed write names the file
        // that was really tried.
        std::string written = file;
        if (!image::append_ext(&written))
            throw TESSARY_ERROR("Image Sink : no image format for " + file);
        image::SaveResult saved = image::save_img(*img, written, true);
        if (!saved)
            throw TESSARY_ERROR("Image Sink : could not write " + written + ": " + saved.error);
        has_run = true;
    }

    ImageHandlerSink_Node::ImageHandlerSink_Node()
    {
        title = "Image Handler Sink";
        inputs.push_back({"Image", IMG});
    }

    void ImageHandlerSink_Node::process()
    {
        // The owner is a plain pointer that is null until somebody outside this class sets it. It
        // is tested before a viewer is built, so a node without an owner fails the run instead of
        // dropping the image.
        if (owner_handler == nullptr)
            throw TESSARY_ERROR("Image Handler Sink has no handler to show its image under!");
        auto viewer = std::make_shared<handlers::ImageHandler>(*imageOf(inputs[0]));
        owner_handler->addSubHandler(viewer, false);
        has_run = true;
    }

    void ImageHandlerSink_Node::render() {}
    // There is nothing to store: null is written, and from_json() ignores whatever it is given.
    nlohmann::json ImageHandlerSink_Node::to_json() { return nullptr; }
    void ImageHandlerSink_Node::from_json(nlohmann::json) {}

    // Only the output is declared here. A new node starts without inputs and gets them from
    // addChannel() or from_json().
    ImageExpression_Node::ImageExpression_Node()
    {
        title = "Image Expression";
        outputs.push_back({"Image", IMG});
    }

    // render() calls this with settings_mtx held, so neither this method nor the callback may lock
    // it. One entry is added to `inputs` and one to `channels`, in the same order, because
    // process() pairs the two lists by index.
    bool ImageExpression_Node::addChannel()
    {
        // A run reads the input list from another thread.
        if (in_run)
            return false;
        // Numbering follows the channel count: with two channels present, the next is input "Img3"
        // with token "chimg3".
        const std::string n = std::to_string(channels.size() + 1);
        InOutConfig declaration{"Img" + n, IMG};
        inputs.push_back(declaration);
        // The callback is optional; without one, only the payload's own input list grows.
        if (add_io_callback)
            add_io_callback(declaration, false);
        channels.push_back({"Img" + n, "chimg" + n});
        return true;
    }

    void ImageExpression_Node::process()
    {
        std::vector<ChConfig> chans;
        std::string expr;
        {
            // The text boxes edit these strings in place, so both are copied in one locked step
            // and the run sees an expression and tokens that belong together.
            std::lock_guard<std::mutex> lock(settings_mtx);
            chans = channels;
            expr = expression;
        }
        std::vector<image::ExpressionChannel> list;
        // The shorter list sets the end, so a channel without an input port is left out rather
        // than read past the end of `inputs`.
        for (size_t k = 0; k < chans.size() && k < inputs.size(); k++)
        {
            image::ExpressionChannel ch;
            ch.name = chans[k].tokens;
            // A bare pointer is enough: the temporary shared pointer goes away here, but inputs[k]
            // keeps the image alive until the expression has been computed.
            ch.image = imageOf(inputs[k]).get();
            list.push_back(ch);
            logger->warn("%s", chans[k].tokens.c_str());
        }
        outputs[0].ptr = std::make_shared<image::Image>(image::generate_image_expression(list, expr));
        has_run = true;
    }

    void ImageExpression_Node::render()
    {
        // Held for the whole panel, since typing can reallocate the strings that process() copies.
        std::lock_guard<std::mutex> lock(settings_mtx);
        ImGui::InputTextMultiline("Expression", &expression);
        for (auto &ch : channels)
        {
            widgets::nodeSeparator();
            ImGui::TextUnformatted(shownText(ch.input_name, widgets::MAX_NAME_BYTES, 1).c_str());
            ImGui::SameLine();
            // ImGui does not show what follows "##" but uses it as the widget's identity, so the
            // boxes stay separate as long as the input names differ.
            widgets::InputTextShowingCut(("##input" + ch.input_name).c_str(), &ch.tokens);
        }
        widgets::nodeSeparator();
        if (in_run)
            ImGui::BeginDisabled();
        const bool add = ImGui::Button("Add");
        if (in_run)
            ImGui::EndDisabled();
        // Done after the loop over `channels`, because appending to the vector there would
        // invalidate the loop's iterators.
        if (add)
            addChannel();
    }

    nlohmann::json ImageExpression_Node::to_json()
    {
        // The inputs are not stored separately: from_json() rebuilds them from the channels'
        // input_name values.
        std::lock_guard<std::mutex> lock(settings_mtx);
        nlohmann::json settings = {{"expression", expression}, {"channels", nlohmann::json::array()}};
        for (auto &ch : channels)
            settings["channels"].push_back({{"input_name", ch.input_name}, {"tokens", ch.tokens}});
        return settings;
    }

    // Everything is read into locals first, so a missing or mistyped member throws before the
    // node's own expression, channels or inputs are touched. A missing "channels" reads as null
    // and is refused by the array test.
    void ImageExpression_Node::from_json(nlohmann::json settings)
    {
        std::string expr = textSetting(settings, "expression");
        const nlohmann::json &stored = settings["channels"];
        if (!stored.is_array())
            throw TESSARY_ERROR("channels is not an array");
        std::vector<ChConfig> chans;
        for (auto &ch : stored)
            // A channel's name is its input port's, drawn beside its tokens.
            chans.push_back({widgets::checkedName(ch.at("input_name"), "channel name"), ch.at("tokens").get<std::string>()});
        expression = expr;
        channels = chans;
        // The ports come with the stored node; only the payload's own list is rebuilt.
        inputs.clear();
        for (auto &ch : channels)
            inputs.push_back({ch.input_name, IMG});
    }

    ImageEqualize_Node::ImageEqualize_Node()
    {
        title = "Equalize Image";
        inputs.push_back({"Image", IMG});
        outputs.push_back({"Image", IMG});
    }

    void ImageEqualize_Node::process()
    {
        bool each;
        {
            // Locked only for the copy, so the panel need not wait for the equalization to finish.
            std::lock_guard<std::mutex> lock(settings_mtx);
            each = per_channel;
        }
        // Equalization writes into the image, so it must not work on an object that other nodes
        // also received.
        auto img = imageToChange(inputs[0]);
        image::equalize(*img, each);
        outputs[0].ptr = img;
        has_run = true;
    }

    void ImageEqualize_Node::render()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        ImGui::Checkbox("Per Channel", &per_channel);
    }

    nlohmann::json ImageEqualize_Node::to_json()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        return {{"per_channel", per_channel}};
    }

    // A missing or non-boolean value throws in get<bool>(), before the assignment, so the old
    // setting stays.
    void ImageEqualize_Node::from_json(nlohmann::json settings) { per_channel = settings["per_channel"].get<bool>(); }

    ImageSetAlpha_Node::ImageSetAlpha_Node()
    {
        title = "Set Alpha Image";
        inputs.push_back({"Image", IMG});
        outputs.push_back({"Image", IMG});
    }

    void ImageSetAlpha_Node::process()
    {
        double factor;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            factor = alpha;
        }
        auto img = imageOf(inputs[0]);
        // Gives the zero-based alpha channel: 1 for two channels, 3 for four, and -1 for any other
        // count, which means there is no alpha.
        const int channel = img->channels() == 2 ? 1 : (img->channels() == 4 ? 3 : -1);
        if (channel < 0)
        {
            // This does not fail the run: the image goes on to the output unchanged and uncopied.
            logger->error("Image must have alpha!");
        }
        else
        {
            // Fetched again for writing only now, so an image without alpha never costs a copy.
            img = imageToChange(inputs[0]);
            const double maxval = img->maxval();
            const size_t plane = img->width() * img->height();
            // Each alpha sample is brought to the 0 to 1 range, scaled, and brought back. With a
            // maxval of 255 and a factor of 0.5, a sample of 201 gives 100.5, which the cast cuts
            // to 100.
            for (size_t i = 0; i < plane; i++)
                img->set(channel, i, (int)((double)img->get(channel, i) / maxval * factor * maxval));
        }
        outputs[0].ptr = img;
        has_run = true;
    }

    void ImageSetAlpha_Node::render()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        ImGui::SetNextItemWidth(widgets::fixedNodeFieldWidth());
        ImGui::SliderFloat("Alpha", &alpha, 0, 1, "%.3f");
    }

    nlohmann::json ImageSetAlpha_Node::to_json()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        return {{"alpha", alpha}};
    }

    void ImageSetAlpha_Node::from_json(nlohmann::json settings) { alpha = settings["alpha"].get<float>(); }

    ImageOverlay_Node::ImageOverlay_Node()
    {
        title = "Overlay Image";
        inputs.push_back({"Image 1", IMG});
        inputs.push_back({"Image 2", IMG});
        outputs.push_back({"Image", IMG});
    }

    void ImageOverlay_Node::process()
    {
        // Only the first image is drawn on, so only it may need a copy. The result keeps the size
        // of "Image 1" as its base.
        auto base = imageToChange(inputs[0]);
        base->draw_image_alpha(*imageOf(inputs[1]), 0, 0);
        outputs[0].ptr = base;
        has_run = true;
    }

    void ImageOverlay_Node::render() {}
    nlohmann::json ImageOverlay_Node::to_json() { return nullptr; }
    void ImageOverlay_Node::from_json(nlohmann::json) {}

    ImageReproj_Node::ImageReproj_Node()
    {
        title = "Reproj Image";
        inputs.push_back({"Image", IMG});
        inputs.push_back({"Projection", "proj"});
        outputs.push_back({"Image", IMG});
    }

    void ImageReproj_Node::process()
    {
        // Declared first so that the flag stays up through the whole reprojection and drops when
        // process() is left.
        Processing busy(is_processing);
        // The source's description gets its real size written in: a copy when other nodes
        // received the same image.
        auto source = imageToChange(inputs[0]);
        auto target = std::static_pointer_cast<projection::Projection>(inputs[1].ptr);
        projection::ReprojectionOperation operation;
        // The operation holds a bare pointer, so `source` has to live until reproject() returns.
        // As it points to the same object, the description written below is seen through it too.
        operation.source_image = source.get();
        operation.output_width = target->width;
        operation.output_height = target->height;
        target->to_json(operation.target_projection);

        // The size is taken from the image itself, overriding any width or height the stored
        // description carried. A null description turns into an object at the first assignment.
        nlohmann::json description = image::get_metadata_proj_cfg(*source);
        description["width"] = source->width();
        description["height"] = source->height();
        image::set_metadata_proj_cfg(*source, description);

        outputs[0].ptr = std::make_shared<image::Image>(projection::reproject(operation, &progress));
        has_run = true;
    }

    void ImageReproj_Node::render() { progressBar(is_processing, progress); }
    nlohmann::json ImageReproj_Node::to_json() { return nullptr; }
    void ImageReproj_Node::from_json(nlohmann::json) {}

    ImageGetProj_Node::ImageGetProj_Node()
    {
        title = "Image Get Projection";
        inputs.push_back({"Image", IMG});
        outputs.push_back({"Projection", "proj"});
    }

    void ImageGetProj_Node::process()
    {
        // Plain imageOf() is enough here, because the sizes go into a local description and the
        // image is not changed.
        auto img = imageOf(inputs[0]);
        nlohmann::json description = image::get_metadata_proj_cfg(*img);
        // Assigning by key works on an object or null but throws on other JSON types, so anything
        // else is replaced by an empty object. The projection is then set up from the two sizes
        // alone.
        if (!description.is_object())
            description = nlohmann::json::object();
        // The projection applies to this image's grid.
        description["width"] = img->width();
        description["height"] = img->height();
        auto projection = std::make_shared<projection::Projection>();
        projection->from_json(description);
        outputs[0].ptr = projection;
        has_run = true;
    }

    void ImageGetProj_Node::render() {}
    nlohmann::json ImageGetProj_Node::to_json() { return nullptr; }
    void ImageGetProj_Node::from_json(nlohmann::json) {}
} // namespace corvane
