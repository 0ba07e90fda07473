/*
 * Supplies products to a flowgraph through two source nodes without inputs: one loads a product
 * from a path, the other picks one from the dataset above its owner. Each declares its output in
 * the constructor, because the graph builds the node's ports from that list, and each process()
 * fills the output and then sets has_run.
 */
#include "core/event_bus.h"
#include "core/exception.h"
#include "explorer/tree_events.h"
#include "handlers/dataset/dataset_products.h"
#include "handlers/dataset/flowgraph/node_helpers.h"
#include "handlers/dataset/flowgraph/product_nodes.h"
#include "products/product.h"
#include "widgets/field_fit.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    using namespace flowgraph_nodes;

    ImageProductSource_Node::ImageProductSource_Node()
    {
        title = "Image Product Source";
        outputs.push_back({"Product", "product"});
    }

    void ImageProductSource_Node::process()
    {
        // With no inputs to wait for, this runs in the first scan; a throw from the load ends the
        // whole run.
        outputs[0].ptr = products::loadProduct(pathForRun());
        has_run = true;
    }

    DatasetProductSource_Node::DatasetProductSource_Node()
    {
        title = "Dataset Product Source";
        outputs.push_back({"Product", "product"});
    }

    void DatasetProductSource_Node::process()
    {
        std::string instrument;
        int32_t position;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            instrument = id;
            position = index;
        }

        // The owner is asked about, not owned: the pointer does not delete it.
        std::shared_ptr<handlers::Handler> owner(owner_handler, [](handlers::Handler *) {});
        std::shared_ptr<handlers::Handler> parent;
        eventBus->fire_event<explorer::GetParentOfHandlerEvent>({owner, parent});
        // Points into `parent`, which must stay in scope while it is used; null when `parent` is
        // null or lacks the interface.
        auto *dataset = dynamic_cast<handlers::DatasetProductsProvider *>(parent.get());
        if (owner_handler == nullptr || !parent || parent->getID() != "dataset_product_handler" || dataset == nullptr)
            throw TESSARY_ERROR("Must be below a dataset product handler!");

        // Shared with the dataset, so the product stays valid for the run even when the
        // dataset is closed meanwhile.
        std::vector<std::shared_ptr<products::Product>> matching;
        for (auto &p : dataset->getDatasetProducts())
            if (p && p->instrument_name == instrument)
                matching.push_back(p);
        // With ID A and products of instruments A, B, A, index 1 gives the third. Index -1 becomes
        // 4294967295, fails the size check and gives null, so a node fed by this output does not
        // become ready.
        outputs[0].ptr = (size_t)(uint32_t)position < matching.size() ? matching[(uint32_t)position] : nullptr;
        has_run = true;
    }

    void DatasetProductSource_Node::render()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        widgets::InputTextShowingCut("ID", &id);
        widgets::InputIntShowingCut("Index", &index, 1, 100);
    }

    nlohmann::json DatasetProductSource_Node::to_json()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        return {{"id", id}, {"index", index}};
    }

    void DatasetProductSource_Node::from_json(nlohmann::json settings)
    {
        // Both settings are read before either member is assigned, so a missing index throws with
        // the node unchanged.
        std::string instrument = textSetting(settings, "id");
        index = settings["index"].get<int32_t>();
        id = instrument;
    }
} // namespace corvane
