/*
 * Fills a flowgraph's registry with the node types that handle products and images. An entry pairs
 * a menu title with a factory, and the graph makes a payload by calling the factory later, so
 * nothing is constructed during registration. One factory template serves payloads that stand
 * alone, the other those that need the handler owning the graph.
 */
#include "handlers/dataset/flowgraph/processing_nodes.h"

#include "handlers/dataset/flowgraph/image_nodes.h"
#include "handlers/dataset/flowgraph/product_nodes.h"

namespace corvane
{
    namespace
    {
        template <typename T>
        std::function<std::shared_ptr<NodeInternal>()> maker()
        {
            return [] { return std::make_shared<T>(); };
        }

        // The lambda holds a plain copy of the pointer, so the handler must outlive the registry
        // entry and not just this call. T needs an accessible owner_handler member. It is set
        // after construction, so T's constructor cannot use it yet.
        template <typename T>
        std::function<std::shared_ptr<NodeInternal>()> makerWithOwner(handlers::Handler *owner)
        {
            return [owner]
            {
                auto payload = std::make_shared<T>();
                payload->owner_handler = owner;
                return payload;
            };
        }
    } // namespace

    void registerProcessingNodeTypes(Flowgraph &graph, handlers::Handler *owner)
    {
        // Only the two types that work with the explorer's tree, the dataset source and the
        // handler sink, are given the owner.
        auto &r = graph.node_internal_registry;
        r.emplace("dataset_product_source", Flowgraph::NodeInternalReg{"Dataset Product Source", makerWithOwner<DatasetProductSource_Node>(owner)});
        r.emplace("image_equalize", Flowgraph::NodeInternalReg{"Equalize Image", maker<ImageEqualize_Node>()});
        r.emplace("image_equation", Flowgraph::NodeInternalReg{"Image Equation", maker<ImageExpression_Node>()});
        r.emplace("image_get_proj", Flowgraph::NodeInternalReg{"Image Get Projection", maker<ImageGetProj_Node>()});
        r.emplace("image_handler_sink", Flowgraph::NodeInternalReg{"Image Handler Sink", makerWithOwner<ImageHandlerSink_Node>(owner)});
        r.emplace("image_overlay", Flowgraph::NodeInternalReg{"Overlay Image", maker<ImageOverlay_Node>()});
        r.emplace("image_product_expression", Flowgraph::NodeInternalReg{"Image Product Expression", maker<ImageProductExpression_Node>()});
        r.emplace("image_product_source", Flowgraph::NodeInternalReg{"Image Product Source", maker<ImageProductSource_Node>()});
        r.emplace("image_reproj", Flowgraph::NodeInternalReg{"Reproject Image", maker<ImageReproj_Node>()});
        r.emplace("image_set_alpha", Flowgraph::NodeInternalReg{"Image Set Alpha", maker<ImageSetAlpha_Node>()});
        r.emplace("image_sink", Flowgraph::NodeInternalReg{"Image Sink", maker<ImageSink_Node>()});
        r.emplace("image_source", Flowgraph::NodeInternalReg{"Image Source", maker<ImageSource_Node>()});
    }
} // namespace corvane
