#include "packet_assembler.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

// A packet zone as the demultiplexers hand it over: mpdu_data_size bytes of Space Packets
// laid end to end, the first of them possibly the tail of a packet begun in earlier frames.
//
//   offset  size  field
//   0       P     tail of the packet in progress (P = the first header pointer)
//   P       6     primary header of the first packet that starts here (see ccsds.cpp);
//                 its last two bytes hold the data length minus one
//   P+6     ...   its data field, then the next packet's header, and so on; a header or
//                 data field that does not fit goes on in the next frame's zone
//
// A first header pointer of 2047 (NO_HEADER_IN_FRAME) says that the whole zone continues
// the packet in progress.

namespace ccsds
{
    namespace
    {
        constexpr int NO_HEADER_IN_FRAME = 2047;
    }

    PacketAssembler::PacketAssembler(int mpdu_data_size, bool has_insert_zone, int insert_zone_size, bool uncounted_secondary_header)
        : mpdu_data_size(mpdu_data_size), has_insert_zone(has_insert_zone), insert_zone_size(insert_zone_size),
          uncounted_secondary_header(uncounted_secondary_header)
    {
        if (mpdu_data_size < 6)
            throw std::runtime_error("CCSDS demuxer: packet zone must be at least 6 bytes");
        current.header.packet_length = 0;
        abortPacket();
    }

    void PacketAssembler::abortPacket()
    {
        in_progress = false;
        current.payload.clear();
        current_data_length = 0;
        current.header.packet_length = 0;
        remaining = 0;
    }

    void PacketAssembler::readPacket(uint8_t *header)
    {
        in_progress = true;
        current.header = parseCCSDSHeader(header);
        current_data_length = current.header.packet_length + 1;
        if (uncounted_secondary_header && current.header.secondary_header_flag)
            current_data_length += 8;
        current_total_length = current_data_length + 6;
        remaining = current_data_length;
        current.payload.clear();
        current.payload.reserve(current_data_length);
    }

    void PacketAssembler::pushPayload(uint8_t *bytes, int count)
    {
        if (count <= 0)
            return;
        current.payload.insert(current.payload.end(), bytes, bytes + count);
        remaining -= count;
    }

    void PacketAssembler::pushPacket()
    {
        // abortPacket() empties current right after, so its payload can move.
        completed.push_back(std::move(current));
        abortPacket();
    }

    void PacketAssembler::drop_all()
    {
        if (in_progress || header_split)
            dropped_packets++;
        abortPacket();
        header_split = false;
        header_buffer_fill = 0;
    }

    void PacketAssembler::follow_counter(uint32_t counter, uint32_t counter_modulus)
    {
        if (check_frame_counter && have_counter && counter != (last_counter + 1) % counter_modulus)
            drop_all(); // frames were lost: what follows does not continue the packet
        have_counter = true;
        last_counter = counter;
    }

    std::vector<CCSDSPacket> PacketAssembler::reject_frame(uint32_t counter, uint32_t counter_modulus)
    {
        completed.clear();
        follow_counter(counter, counter_modulus);
        drop_all();
        return completed;
    }

    std::vector<CCSDSPacket> PacketAssembler::skip_frame(uint32_t counter, uint32_t counter_modulus)
    {
        completed.clear();
        follow_counter(counter, counter_modulus);
        return completed;
    }

    std::vector<CCSDSPacket> PacketAssembler::process_zone(uint8_t *zone, int pointer, uint32_t counter, uint32_t counter_modulus)
    {
        completed.clear();
        follow_counter(counter, counter_modulus);

        // A header split over the previous frame is completed by this frame's first bytes.
        int offset = 0;
        if (header_split)
        {
            int needed = 6 - header_buffer_fill;
            for (int i = 0; i < needed; i++)
                header_buffer[header_buffer_fill + i] = zone[i];
            header_split = false;
            offset = needed;
            header_buffer_fill = 6;
            readPacket(header_buffer);
        }

        // Finish the packet carried over from earlier frames.
        if (in_progress)
        {
            if (remaining == 0)
                pushPacket();
            else if (pointer == NO_HEADER_IN_FRAME)
            {
                pushPayload(&zone[offset], std::min(mpdu_data_size - offset, remaining));
                if (remaining == 0)
                    pushPacket();
            }
            else if (pointer - offset >= remaining)
            {
                pushPayload(&zone[offset], remaining);
                pushPacket();
            }
            else
            {
                // The next header starts before this packet's end: it was cut short
                // (lost or corrupted data upstream), so it cannot be delivered as good.
                dropped_packets++;
                abortPacket();
            }
        }

        if (pointer == NO_HEADER_IN_FRAME)
            return completed;

        int q = pointer;
        if (q + 6 < mpdu_data_size)
        {
            readPacket(&zone[q]);
            if (q + current_total_length < mpdu_data_size)
            {
                pushPayload(&zone[q + 6], current_data_length);
                pushPacket();
                while (true)
                {
                    q += current_total_length;
                    if (q >= mpdu_data_size || q + 6 >= mpdu_data_size)
                        break;
                    readPacket(&zone[q]);
                    pushPayload(&zone[q + 6], std::min(mpdu_data_size - q - 6, remaining));
                    if (remaining == 0)
                        pushPacket();
                }
            }
            else
            {
                pushPayload(&zone[q + 6], std::min(mpdu_data_size - q - 6, remaining));
                // Ending on the zone's last byte, it is whole now: what the next frame
                // brings (idle data, a gap, a lost frame) must not decide its fate.
                if (remaining == 0)
                    pushPacket();
            }
        }

        if (q < mpdu_data_size && q + 6 >= mpdu_data_size)
        {
            int have = mpdu_data_size - q;
            for (int i = 0; i < have; i++)
                header_buffer[i] = zone[q + i];
            header_buffer_fill = have;
            header_split = true;
        }

        return completed;
    }
} // namespace ccsds
