// Every module's window drawn in a bare Dear ImGui context: the titles, in a window of its
// own and embedded, before any data came.

#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "pipeline/modules/ccsds/ccsds_ldpc_decoder.h"
#include "pipeline/modules/ccsds/ccsds_simple_psk_decoder.h"
#include "pipeline/modules/ccsds/ccsds_turbo_decoder.h"
#include "pipeline/modules/generic/soft2hard.h"
#include "pipeline/modules/network/network_client.h"
#include "pipeline/modules/network/network_server.h"
#include "pipeline/modules/xrit/goesrecv_publisher.h"
#include "pipeline/modules/xrit/s2_cadu_extractor.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

using namespace corvane::pipeline;

// The modules are constructed but never run, so drawUI has to cope with its initial state. Each
// frame draws them all, then looks up each window by its exact title and checks whether it can be
// moved.
TEST(ModuleWindows, DrawWithTheirTitles)
{
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    // No platform backend is there to set the display size, and NewFrame needs a valid one.
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr; // no settings file left behind
    unsigned char *pixels;
    int w, h;
    // Asking for the pixels builds the font atlas, which a renderer backend would otherwise see to
    // before NewFrame. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    const nlohmann::json concat = {{"constellation", "qpsk"}, {"cadu_size", 8192}, {"viterbi_outsync_after", 5}, {"viterbi_ber_thresold", 0.3}, {"rs_i", 4}, {"rs_type", "rs223"}};
    // Some titles depend on the settings, such as the turbo rate and base, so changing those here
    // means changing the title beside them. The server address "a%sb" holds a printf conversion,
    // which would read a missing argument if the address were drawn as a format string.
    std::vector<std::pair<std::shared_ptr<ProcessingModule>, std::string>> modules = {
        {std::make_shared<ccsds::CCSDSConvConcatDecoderModule>("", "/tmp/x", concat), "CCSDS r=1/2 Concatenated Decoder"},
        {std::make_shared<ccsds::CCSDSSimplePSKDecoderModule>("", "/tmp/x", nlohmann::json{{"constellation", "bpsk"}, {"cadu_size", 8192}, {"rs_i", 0}}),
         "CCSDS Simple PSK Decoder"},
        {std::make_shared<ccsds::CCSDSLDPCDecoderModule>(
             "", "/tmp/x", nlohmann::json{{"constellation", "bpsk"}, {"ldpc_rate", "7/8"}, {"ldpc_iterations", 10}, {"internal_stream", true}, {"internal_cadu_size", 8192}}),
         "CCSDS LDPC Decoder (Min-Sum)"},
        {std::make_shared<ccsds::CCSDSTurboDecoderModule>("", "/tmp/x", nlohmann::json{{"turbo_rate", "1/4"}, {"turbo_base", 446}, {"turbo_iters", 4}}),
         "CCSDS Turbo r=1/4 b=446 Decoder"},
        {std::make_shared<generic::Soft2HardModule>("", "/tmp/x", nlohmann::json::object()), "Soft To Hard"},
        {std::make_shared<network::NetworkServerModule>("", "", nlohmann::json{{"pkt_size", 8}, {"server_address", "a%sb"}, {"server_port", 1}}), "Network Server"},
        {std::make_shared<network::NetworkClientModule>("", "", nlohmann::json{{"pkt_size", 8}, {"server_address", "a"}, {"server_port", 1}}), "Network Client"},
        {std::make_shared<xrit::GOESRecvPublisherModule>("", "", nlohmann::json{{"address", "a"}, {"nanomsg_port", 1}}), "xRIT GOESRECV Publisher"},
        {std::make_shared<xrit::S2UDPxRITCADUextractor>("", "", nlohmann::json{{"pid", 1}, {"bb_size", 3200}}), "DVB-S2 UDP xRIT CADU Extractor"},
    };
    // Two frames per mode cover both the first drawing and a redraw of windows that already exist.
    // ImGui keeps windows between frames, so in the embedded pass the lookup alone would also find
    // those left from the first pass, and the flag check is what tells the modes apart.
    for (bool own_window : {true, false})
        for (int frame = 0; frame < 2; frame++)
        {
            ImGui::NewFrame();
            for (auto &[module, title] : modules)
                module->drawUI(own_window);
            ImGui::Render();
            for (auto &[module, title] : modules)
            {
                ImGuiWindow *window = ImGui::FindWindowByName(title.c_str());
                ASSERT_NE(window, nullptr) << title;
                // Masking leaves either 0 or the flag itself, so a window of its own must be
                // movable and an embedded one fixed, whatever other flags are set.
                EXPECT_EQ(window->Flags & ImGuiWindowFlags_NoMove, own_window ? 0 : ImGuiWindowFlags_NoMove) << title;
            }
        }
    ImGui::DestroyContext();
}
