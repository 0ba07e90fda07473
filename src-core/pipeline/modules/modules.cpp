/*
 * Fills modules_registry with the built-in pipeline modules and gives instrument decoders a common
 * status line. Registration stores an id, the described parameters and a factory for each module,
 * so a module object is made only when its factory is called. The registry is then passed to the
 * RegisterModulesEvent handlers and logged, in that order, so that the log covers what they
 * append. The status functions stand apart from this: one maps a status to text and colour, the
 * other draws the result.
 */
#include "pipeline/modules/modules.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "pipeline/module.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/modules/parameter_descriptions.h"
#include "pipeline/modules/demod/module_fsk_demod.h"
#include "pipeline/modules/demod/module_gfsk_demod.h"
#include "pipeline/modules/demod/module_pm_demod.h"
#include "pipeline/modules/demod/module_ndsp_demod.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "pipeline/modules/demod/module_sdpsk_demod.h"
#include "pipeline/modules/demod/module_xfsk_burst_demod.h"
#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "pipeline/modules/ccsds/ccsds_ldpc_decoder.h"
#include "pipeline/modules/ccsds/ccsds_simple_psk_decoder.h"
#include "pipeline/modules/ccsds/ccsds_turbo_decoder.h"
#include "pipeline/modules/generic/soft2hard.h"
#include "pipeline/modules/network/network_client.h"
#include "pipeline/modules/network/network_server.h"
#include "pipeline/modules/products/products_processor.h"
#include "pipeline/modules/xrit/goesrecv_publisher.h"
#include "pipeline/modules/xrit/s2_cadu_extractor.h"

// Starts from the "Invalid!" pair and lets a known status replace it, so the switch needs no
// default: a status of 7, which the int32_t enum can hold, stays red and invalid. The colours come
// from the current theme at each call. rgba must have room for four floats; the returned text is a
// string literal, so the caller must not free it.
const char *instrumentStatusText(instrument_status_t status, float rgba[4])
{
    using namespace corvane::pipeline::module_ui;
    const char *text = "Invalid!";
    ImVec4 colour = red();
    switch (status)
    {
    case DECODING: text = "Decoding...", colour = yellow(); break;
    case PROCESSING: text = "Processing...", colour = magenta(); break;
    case SAVING: text = "Saving...", colour = lightGreen(); break;
    case DONE: text = "Done", colour = green(); break;
    }
    rgba[0] = colour.x, rgba[1] = colour.y, rgba[2] = colour.z, rgba[3] = colour.w;
    return text;
}

// Needs a current Dear ImGui window, as it adds one text item to it. The text goes through "%s" so
// that it is not read as a format.
void drawStatus(instrument_status_t status)
{
    float rgba[4];
    const char *text = instrumentStatusText(status, rgba);
    ImGui::TextColored(ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]), "%s", text);
}

namespace corvane
{
    namespace pipeline
    {
        void registerModules()
        {
            // Built-in modules, in their fixed order, demodulators first. Nothing is
            // de-duplicated: this runs once, at start-up. Every module offers its parameters
            // with their usual values, so that the module command can take them as flags.
            auto add = [](std::string id, nlohmann::json params, auto factory) { modules_registry.push_back({id, describeParameters(params), factory}); };
            // getID() and getParams() run here, at registration, without a module object, so they
            // must not depend on an input or a configured instance. getInstance is passed uncalled
            // and becomes the stored factory. A new built-in module needs its own line of this
            // form and its header included above.
            add(demod::PSKDemodModule::getID(), demod::PSKDemodModule::getParams(), demod::PSKDemodModule::getInstance);
            add(demod::FSKDemodModule::getID(), demod::FSKDemodModule::getParams(), demod::FSKDemodModule::getInstance);
            add(demod::GFSKDemodModule::getID(), demod::GFSKDemodModule::getParams(), demod::GFSKDemodModule::getInstance);
            add(demod::PMDemodModule::getID(), demod::PMDemodModule::getParams(), demod::PMDemodModule::getInstance);
            add(demod::SDPSKDemodModule::getID(), demod::SDPSKDemodModule::getParams(), demod::SDPSKDemodModule::getInstance);
            add(demod::XFSKBurstDemodModule::getID(), demod::XFSKBurstDemodModule::getParams(), demod::XFSKBurstDemodModule::getInstance);
            add(network::NetworkServerModule::getID(), network::NetworkServerModule::getParams(), network::NetworkServerModule::getInstance);
            add(network::NetworkClientModule::getID(), network::NetworkClientModule::getParams(), network::NetworkClientModule::getInstance);
            add(xrit::GOESRecvPublisherModule::getID(), xrit::GOESRecvPublisherModule::getParams(), xrit::GOESRecvPublisherModule::getInstance);
            add(xrit::S2UDPxRITCADUextractor::getID(), xrit::S2UDPxRITCADUextractor::getParams(), xrit::S2UDPxRITCADUextractor::getInstance);
            add(ccsds::CCSDSConvConcatDecoderModule::getID(), ccsds::CCSDSConvConcatDecoderModule::getParams(), ccsds::CCSDSConvConcatDecoderModule::getInstance);
            add(ccsds::CCSDSSimplePSKDecoderModule::getID(), ccsds::CCSDSSimplePSKDecoderModule::getParams(), ccsds::CCSDSSimplePSKDecoderModule::getInstance);
            add(ccsds::CCSDSLDPCDecoderModule::getID(), ccsds::CCSDSLDPCDecoderModule::getParams(), ccsds::CCSDSLDPCDecoderModule::getInstance);
            add(ccsds::CCSDSTurboDecoderModule::getID(), ccsds::CCSDSTurboDecoderModule::getParams(), ccsds::CCSDSTurboDecoderModule::getInstance);
            add(products::ProductsProcessorModule::getID(), products::ProductsProcessorModule::getParams(), products::ProductsProcessorModule::getInstance);
            add(generic::Soft2HardModule::getID(), generic::Soft2HardModule::getParams(), generic::Soft2HardModule::getInstance);
            // This demodulator comes last, apart from the others at the top. The order of these
            // lines is the order of the registry entries and of the log below.
            add(demod::NdspDemodModule::getID(), demod::NdspDemodModule::getParams(), demod::NdspDemodModule::getInstance);

            // Fired after the built-in modules are in, so the handlers see a registry that already
            // holds them.
            eventBus->fire_event<RegisterModulesEvent>({modules_registry});

            // The count is cast because %d takes an int, while size() returns a size_t.
            logger->debug("Registered modules (%d) : ", (int)modules_registry.size());
            for (auto &entry : modules_registry)
                logger->debug(" - %s", entry.id.c_str());
        }
    } // namespace pipeline
} // namespace corvane
