#include "fennick_module.h"

#include "common/ccsds/ccsds_aos.h"
#include "common/codings/generic_crc.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/modules/network/network_common.h"
#include "pipeline/modules/network/udp_client.h"

#include <algorithm>
#include <vector>

// A CADU as this module reads it, from a file or the previous module (no insert zone):
//
//   offset   size  field
//   0        4     attached sync marker (not checked: the deframer upstream found it)
//   4        6     AOS transfer frame primary header: version, spacecraft id, virtual
//                  channel id, virtual channel frame count, signalling (replay flag)
//   10       2     M_PDU header: first header pointer
//   12       M     M_PDU packet zone, M = mpdu_size: space packets end to end
//   12+M     2     frame error control field when "fecf" is set: CRC-16 (polynomial
//                  0x1021, initial 0xFFFF, not reflected) of bytes 4 to 12+M-1, big-endian
//   ...      rest  whatever the frame still carries, as a rule the Reed-Solomon parity
//                  (32 bytes per interleaved codeword): never part of the check
//
// The transfer frame is not the whole CADU once parity is attached, so the check field is
// found from the packet zone's size, not from the CADU's end.

namespace apid
{
    namespace
    {
        using corvane::pipeline::network::requireParameter;

        constexpr int MAX_APID = 2047;            // 11 bits
        constexpr int MAX_DATA_FIELD = 65536;     // a packet length field of 0xFFFF
        constexpr int MAX_INTERLEAVING = 255;     // far beyond any link; keeps sizes in range
        constexpr int64_t MAX_CADU_BITS = 8 << 20; // 1 MiB frames: far beyond any link
        constexpr int MIN_PACKET_ZONE = 6;        // room for one packet header

        // The whole number `object`[`key`] within [low, high]; out of range is an error naming
        // the key.
        int rangedInt(const nlohmann::json &object, const char *key, int64_t low, int64_t high)
        {
            const int64_t v = corvane::pipeline::params::integer(object, key);
            if (v < low || v > high)
                throw TESSARY_ERROR(std::string(key) + " must be from " + std::to_string(low) + " to " + std::to_string(high) + ", not " + std::to_string(v) + "!");
            return (int)v;
        }
    } // namespace

    uint64_t ApidConfig::recentPackets(std::chrono::steady_clock::time_point now)
    {
        const uint64_t count = packet_count;
        if (now - last_snapshot > std::chrono::nanoseconds(999999999))
        {
            history[history_index] = count;
            last_snapshot = now;
            history_index = (history_index + 1) % (int)history.size();
        }
        // The slot about to be overwritten is the oldest: the count of some ten seconds ago.
        return count - std::min(count, history[history_index]);
    }

    FennickModule::FennickModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
        : FileStreamToFileStreamModule(std::move(input_file), std::move(output_file_hint), std::move(parameters))
    {
        nlohmann::json &p = this->parameters;
        server_address = requireParameter(p, "server_address").get<std::string>();

        if (!p.contains("apids") || !p["apids"].is_array() || p["apids"].empty())
            throw TESSARY_ERROR("apids array must be present and non-empty!");
        for (auto &element : p["apids"])
        {
            if (!element.is_object() || !element.contains("apid") || !element.contains("port"))
                throw TESSARY_ERROR("Each apid entry must have 'apid' and 'port' fields!");
            ApidConfig &entry = apids.emplace_back();
            entry.apid = rangedInt(element, "apid", 0, MAX_APID);
            entry.port = rangedInt(element, "port", 1, 65535);
            if (element.contains("packet_size"))
            {
                const int64_t size = corvane::pipeline::params::integer(element, "packet_size");
                // A length no packet can have would silently forward nothing.
                if (size > MAX_DATA_FIELD)
                    throw TESSARY_ERROR("packet_size must be at most " + std::to_string(MAX_DATA_FIELD) + ", not " + std::to_string(size) + "!");
                entry.packet_size = size < 0 ? -1 : (int)size;
            }
        }

        auto flag = [&](const char *key, bool fallback) { return p.contains(key) ? p[key].get<bool>() : fallback; };
        fecf = flag("fecf", false);
        fecf_strict = flag("fecf_strict", true);
        has_output = flag("save_cadu", false);
        output_extension = ".cadu";

        const int fecf_bytes = fecf ? 2 : 0;
        cadu_size = 8192;
        mpdu_size = 884 - fecf_bytes;
        if (p.contains("rs_i"))
        {
            const int64_t interleaving = corvane::pipeline::params::integer(p, "rs_i");
            if (interleaving > MAX_INTERLEAVING)
                throw TESSARY_ERROR("rs_i must be at most " + std::to_string(MAX_INTERLEAVING) + ", not " + std::to_string(interleaving) + "!");
            if (interleaving >= 1)
            {
                // n codewords of 255 bytes after the marker, n x 223 of them the frame.
                cadu_size = (int)interleaving * 2040 + 32;
                mpdu_size = (int)interleaving * 223 - 8 - fecf_bytes;
            }
            else
            {
                if (p.contains("cadu_size"))
                    cadu_size = rangedInt(p, "cadu_size", 1, MAX_CADU_BITS);
                if (p.contains("mpdu_size"))
                    mpdu_size = rangedInt(p, "mpdu_size", MIN_PACKET_ZONE, MAX_CADU_BITS / 8);
            }
        }
        // Every frame is read in place from one CADU buffer: a frame that does not fit
        // would be read past its end.
        const int frame_end = fecfOffset() + fecf_bytes;
        if (cadu_size / 8 < frame_end)
            throw TESSARY_ERROR("cadu_size of " + std::to_string(cadu_size) + " bits cannot hold a frame with an M_PDU zone of " + std::to_string(mpdu_size) +
                                " bytes" + (fecf ? " and its FECF" : "") + " (" + std::to_string(frame_end * 8) + " bits)!");
    }

    std::shared_ptr<corvane::pipeline::ProcessingModule> FennickModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
    {
        return std::make_shared<FennickModule>(std::move(input_file), std::move(output_file_hint), std::move(parameters));
    }

    bool FennickModule::fecfMatches(const uint8_t *cadu) const
    {
        // The CCSDS frame error control code, built once and only read afterwards.
        static const codings::crc::GenericCRC checker(16, 0x1021, 0xFFFF, 0x0000, false, false);
        const int at = fecfOffset();
        const uint16_t sent = (uint16_t)(cadu[at] << 8 | cadu[at + 1]);
        return checker.compute(cadu + FRAME_START, (uint32_t)(at - FRAME_START)) == sent;
    }

    void FennickModule::noteSendError(int apid, const char *what)
    {
        // A destination that keeps refusing must not flood the log: five reports per APID
        // until any send succeeds again.
        int &count = send_errors[apid];
        if (count > 4)
            return;
        logger->error("UDP Send Error (APID %d): %s", apid, what);
        if (count == 4)
            logger->error("Suppressing further UDP Send Errors for APID %d to avoid log spam.", apid);
        count++;
    }

    void FennickModule::process()
    {
        const int cadu_bytes = cadu_size / 8;
        std::vector<uint8_t> cadu(cadu_bytes);

        std::vector<std::unique_ptr<net::UDPClient>> senders;
        for (auto &entry : apids)
            senders.push_back(std::make_unique<net::UDPClient>(server_address.c_str(), entry.port));

        logger->info("Meow :3");
        logger->info("Demultiplexing and deframing...");

        ccsds::ccsds_aos::Demuxer demuxer(mpdu_size, false, 2, false);
        uint64_t sends = 0, failed_sends = 0;

        while (should_run())
        {
            // A CADU cut short by the end of the input is no frame: the rest of the buffer
            // still holds the previous one.
            if (read_data(cadu.data(), cadu_bytes) < cadu_bytes)
                continue;
            const ccsds::ccsds_aos::VCDU vcdu = ccsds::ccsds_aos::parseVCDU(cadu.data());

            if (fecf && !fecfMatches(cadu.data()))
            {
                logger->warn("FECF check failed (vcdu_counter: %u).", vcdu.vcdu_counter);
                if (fecf_strict)
                    continue;
            }

            // A frame that cannot be written ends the run, naming the file and the reason.
            if (has_output)
                write_data(cadu.data(), cadu_bytes);

            if (vcdu.vcid != 0)
                continue;

            for (ccsds::CCSDSPacket &packet : demuxer.work(cadu.data()))
            {
                for (size_t i = 0; i < apids.size(); i++)
                {
                    ApidConfig &entry = apids[i];
                    if (entry.apid != packet.header.apid || (entry.packet_size >= 0 && (size_t)entry.packet_size != packet.payload.size()))
                        continue;
                    sends++;
                    try
                    {
                        senders[i]->send(packet.payload.data(), (int)packet.payload.size());
                        send_errors.clear();
                        entry.packet_count++;
                    }
                    catch (std::runtime_error &e)
                    {
                        failed_sends++;
                        noteSendError(entry.apid, e.what());
                    }
                    break;
                }
            }
        }

        cleanup();
        // The log stops repeating send errors; the end of the run still owes the whole count,
        // so that a forwarding that lost packets does not pass for one that delivered them.
        if (failed_sends > 0)
            throw TESSARY_ERROR(std::to_string(failed_sends) + " of " + std::to_string(sends) + " UDP sends failed (to " + server_address + ")");
    }

    nlohmann::json FennickModule::getParams()
    {
        auto described = [](nlohmann::json value, const char *description) { return nlohmann::json{{"value", value}, {"description", description}}; };
        return {
            {"server_address", described("127.0.0.1", "Required. IPv4 address the packets are sent to (dotted form, no host names)")},
            {"apids", described(nlohmann::json::array(), "Required. JSON array of {\"apid\": 0-2047, \"port\": 1-65535, \"packet_size\": bytes of the "
                                                         "data field, optional}; the first entry that matches takes a packet")},
            {"fecf", described(false, "The frames end their packet zone with a CRC-16 frame error control field")},
            {"fecf_strict", described(true, "Drop frames whose frame error control field does not match (with --fecf)")},
            {"save_cadu", described(false, "Also copy the CADUs read to <output_hint>.cadu")},
            {"rs_i", described(4, "Reed-Solomon interleaving depth of the CADUs; below 1: no parity, sizes from --cadu_size and --mpdu_size")},
            {"cadu_size", described(8192, "CADU length in bits, sync marker included (when --rs_i is below 1)")},
            {"mpdu_size", described(884, "M_PDU packet zone length in bytes (when --rs_i is below 1)")},
        };
    }

    void FennickModule::drawUI(bool window)
    {
        using namespace corvane::pipeline;
        ImGui::Begin("Network Server", nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
        ImGui::Text("Address  : ");
        ImGui::SameLine();
        ImGui::TextColored(module_ui::green(), "%s", server_address.c_str());
        ImGui::Separator();

        if (ImGui::BeginTable("##apid_table", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
        {
            ImGui::TableSetupColumn("APID");
            ImGui::TableSetupColumn("Port");
            ImGui::TableSetupColumn("Pkts / 10s");
            ImGui::TableHeadersRow();
            const auto now = std::chrono::steady_clock::now();
            for (ApidConfig &entry : apids)
            {
                const uint64_t recent = entry.recentPackets(now);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::Text("%d", entry.apid);
                ImGui::TableSetColumnIndex(1);
                ImGui::TextColored(module_ui::green(), "%d", entry.port);
                ImGui::TableSetColumnIndex(2);
                ImGui::TextColored(module_ui::green(), "%llu", (unsigned long long)recent);
            }
            ImGui::EndTable();
        }

        module_ui::drawProgress(input_is_stream, progress, filesize);
        ImGui::End();
    }
} // namespace apid
