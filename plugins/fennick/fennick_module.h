#pragma once

#include "pipeline/filestream_to_filestream.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace apid
{
    // One forwarded APID: where its packets go and how many went.
    struct ApidConfig
    {
        int apid = 0;
        int port = 0;
        // Required length of the packet data field in bytes; negative accepts any length.
        int packet_size = -1;
        // Datagrams sent for this entry; counted by the processing thread, read by the window.
        std::atomic<uint64_t> packet_count{0};

        // The window's view of the rate, touched by the drawing thread only: a snapshot of
        // packet_count about once a second, the last ten of them.
        std::array<uint64_t, 10> history{};
        int history_index = 0;
        std::chrono::steady_clock::time_point last_snapshot = std::chrono::steady_clock::now();

        // Packets sent in roughly the last ten seconds; takes a snapshot when more than a
        // second has passed since the previous one.
        uint64_t recentPackets(std::chrono::steady_clock::time_point now);
    };

    // Forwards the space packets of chosen APIDs as UDP datagrams. Reads CADUs (sync marker
    // and AOS transfer frame, Reed-Solomon parity possibly still attached), optionally checks
    // each frame's error control field and copies the CADUs to a ".cadu" file, joins the
    // packets of virtual channel 0 and sends each configured packet's data field, without
    // its primary header, to server_address at its APID's port.
    class FennickModule : public corvane::pipeline::base::FileStreamToFileStreamModule
    {
    protected:
        std::string server_address;
        std::deque<ApidConfig> apids; // in configuration order; the first match takes a packet
        bool fecf = false;
        bool fecf_strict = true;
        int cadu_size = 8192; // bits, sync marker and parity included
        int mpdu_size = 884;  // bytes of the M_PDU packet zone
        // Consecutive send failures per APID, for limiting the error log.
        std::map<int, int> send_errors;

    public:
        // Reads and checks the parameters; throws corvane_exception_t naming the faulty one,
        // or the JSON library's type error for a value of the wrong type.
        FennickModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

        void process() override;
        void drawUI(bool window) override;
        std::string getIDM() override { return getID(); }

        static std::string getID() { return "fennick"; }
        // Each parameter's default and meaning, for `tessary module fennick --help`.
        static nlohmann::json getParams();
        static std::shared_ptr<corvane::pipeline::ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

        // Where the frame error control field lies: the two bytes right after the packet zone.
        int fecfOffset() const { return FRAME_START + FRAME_HEADERS + mpdu_size; }

    private:
        static constexpr int FRAME_START = 4;   // after the attached sync marker
        static constexpr int FRAME_HEADERS = 8; // transfer frame primary header and M_PDU header

        bool fecfMatches(const uint8_t *cadu) const;
        void noteSendError(int apid, const char *what);
    };
} // namespace apid
