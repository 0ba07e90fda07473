#include "pipeline/modules/xrit/s2_cadu_extractor.h"

#include "common/dvbs2/bbframe_ts_parser.h"
#include "common/mpeg_ts/ts_demux.h"
#include "common/mpeg_ts/ts_header.h"
#include "core/exception.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"

#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace xrit
        {
            S2UDPxRITCADUextractor::S2UDPxRITCADUextractor(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters)
            {
                pid = (int)params::integer(this->parameters, "pid", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                bb_size = (int)params::integer(this->parameters, "bb_size", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                output_extension = ".cadu";
            }

            nlohmann::json S2UDPxRITCADUextractor::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["pid"] = 1000;
                p["bb_size"] = 38688;
                p["ts_input"] = false;
                return p;
            }

            std::shared_ptr<ProcessingModule> S2UDPxRITCADUextractor::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<S2UDPxRITCADUextractor>(input_file, output_file_hint, parameters);
            }

            // Transport-stream packet (ISO/IEC 13818-1), as read here:
            //   offset 0    1 byte   sync 0x47 (not searched for: packets sit at 188-byte steps)
            //   offset 1    13 bits  PID (with error, unit start and priority flags above it)
            //   offset 4    184      payload (after any adaptation field)
            // A payload unit of the configured PID carrying a CADU:
            //   offset 0    40 bytes  the unit's own header, skipped
            //   offset 40   1024      the CADU, 1A CF FC 1D first
            void S2UDPxRITCADUextractor::process()
            {
                bool ts_input = parameters.is_object() && parameters.contains("ts_input") ? parameters["ts_input"].get<bool>() : false;
                const int frame_bytes = bb_size / 8;
                // The parser needs a header and some data in every frame; a smaller frame size
                // would read nothing and never reach the end of a file.
                if (!ts_input && frame_bytes < 11)
                    throw TESSARY_ERROR("bb_size must be at least 88 bits!");

                std::vector<uint8_t> frame(ts_input ? 0 : frame_bytes);
                std::vector<uint8_t> packets(18800);
                std::unique_ptr<dvbs2::BBFrameTSParser> parser;
                if (!ts_input)
                    parser = std::make_unique<dvbs2::BBFrameTSParser>(frame_bytes * 8);
                mpeg_ts::TSDemux demux;
                mpeg_ts::TSHeader header;

                while (should_run())
                {
                    int count;
                    if (ts_input)
                    {
                        // Only whole packets: a short last read would parse stale bytes.
                        if (read_data(packets.data(), 188) < 188)
                            continue;
                        count = 1;
                    }
                    else
                    {
                        if (read_data(frame.data(), frame_bytes) < frame_bytes)
                            continue;
                        count = parser->work(frame.data(), 1, packets.data(), (int)packets.size());
                        if (count <= 0)
                            continue;
                    }

                    for (int i = 0; i < count; i++)
                    {
                        uint8_t *packet = packets.data() + (size_t)i * 188;
                        header.parse(packet);
                        last_pid = header.pid;
                        for (auto &unit : demux.demux(packet, pid))
                        {
                            if (unit.size() < (size_t)(CADU_OFFSET + CADU_BYTES))
                                continue;
                            const uint8_t *cadu = unit.data() + CADU_OFFSET;
                            if (cadu[0] == 0x1A && cadu[1] == 0xCF && cadu[2] == 0xFC && cadu[3] == 0x1D)
                                write_data(const_cast<uint8_t *>(cadu), CADU_BYTES);
                        }
                    }
                }
                cleanup();
            }

            void S2UDPxRITCADUextractor::drawUI(bool window)
            {
                using namespace module_ui;
                ImGui::Begin("DVB-S2 UDP xRIT CADU Extractor", nullptr, window ? 0 : EMBEDDED_WINDOW_FLAGS);
                ImGui::BeginGroup();
                ImGui::Button("TS Status", {200 * ui_scale(), 20 * ui_scale()});
                ImGui::Text("PID  : ");
                ImGui::SameLine();
                const int last = last_pid;
                if (last < 0)
                    ImGui::TextDisabled("---");
                else
                    ImGui::TextColored(last == pid ? green() : orange(), "%d", last);
                ImGui::EndGroup();
                drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace xrit
    } // namespace pipeline
} // namespace corvane
