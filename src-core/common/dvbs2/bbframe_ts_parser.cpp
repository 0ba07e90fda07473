#include "common/dvbs2/bbframe_ts_parser.h"

#include "core/exception.h"

#include <cstring>

// A baseband frame of a DVB-S2 transport stream, as the decoder hands it over
// (bbframe_bits / 8 bytes):
//
//   offset  size  field
//   0       1     MATYPE-1: stream type, single/multiple input, constant coding, roll-off
//   1       1     MATYPE-2: input stream id
//   2       2     UPL: user packet length in bits (1504 for transport streams)
//   4       2     DFL: data field length in bits
//   6       1     SYNC: the user packets' sync byte (0x47)
//   7       2     SYNCD: bits from the data field start to the first whole packet's CRC
//                 byte (the byte that replaces the next packet's sync byte)
//   9       1     CRC-8 of bytes 0 to 8
//   10      ...   data field (DFL / 8 bytes), then padding
//
// In the data field each 188-byte packet travels without its sync byte and is followed by
// the CRC-8 of its 187 other bytes.

namespace dvbs2
{
    namespace
    {
        constexpr int DATA_FIELD_LENGTH = 4;
        constexpr int SYNC_DISTANCE = 7;
        constexpr int HEADER_BYTES = 10;
        constexpr int HEADER_BITS = HEADER_BYTES * 8; // CRC included: a good header checks to 0
        constexpr uint8_t TS_SYNC = 0x47;
    } // namespace

    BBFrameTSParser::BBFrameTSParser(int bbframe_bits) : bbframe_bits(bbframe_bits), max_dfl_bits(bbframe_bits - HEADER_BITS)
    {
        if (bbframe_bits < (HEADER_BYTES + 1) * 8 || bbframe_bits % 8 != 0)
            throw TESSARY_ERROR("Invalid BBFrame size!");
        build_crc8_table();
        std::memset(packet_buffer, 0, sizeof(packet_buffer));
    }

    void BBFrameTSParser::build_crc8_table()
    {
        // x^8 + x^7 + x^6 + x^4 + x^2 + 1, MSB first, register starting at 0.
        for (int b = 0; b < 256; b++)
        {
            uint8_t reg = (uint8_t)b;
            for (int i = 0; i < 8; i++)
                reg = (reg & 0x80) ? (uint8_t)((reg << 1) ^ 0xD5) : (uint8_t)(reg << 1);
            crc8_table[b] = reg;
        }
    }

    int BBFrameTSParser::check_crc8(const uint8_t *data, int bits)
    {
        int reg = 0;
        for (int i = 0; i < bits; i++)
        {
            int bit = (data[i / 8] >> (7 - (i % 8))) & 1;
            if ((bit ^ reg) & 1)
                reg = (reg >> 1) ^ 0xAB;
            else
                reg >>= 1;
        }
        return reg;
    }

    int BBFrameTSParser::work(uint8_t *frames, int frame_count, uint8_t *out, int out_max)
    {
        const int frame_bytes = bbframe_bits / 8;
        int written = 0;
        if (out_max < 0)
            out_max = 0;

        for (int k = 0; k < frame_count; k++)
        {
            const uint8_t *frame = frames + (long)k * frame_bytes;

            if (check_crc8(frame, HEADER_BITS) != 0)
            {
                synced = 0;
                continue;
            }

            const int dfl = (frame[DATA_FIELD_LENGTH] << 8) | frame[DATA_FIELD_LENGTH + 1];
            const int syncd = (frame[SYNC_DISTANCE] << 8) | frame[SYNC_DISTANCE + 1];
            if (dfl > max_dfl_bits || dfl % 8 != 0)
            {
                synced = 0;
                continue;
            }

            remaining = dfl / 8;
            const uint8_t *data = frame + HEADER_BYTES;

            if (!synced)
            {
                if (remaining < syncd / 8 + 1)
                    continue;
                data += syncd / 8 + 1;
                remaining -= syncd / 8 + 1;
                bytes_before_sync = syncd / 8;
                // A packet held back whole (its CRC already checked) survives the resync;
                // anything partial belongs to a packet whose rest is lost.
                const bool complete_pending = buffering && buffered == PACKET_SIZE && packet_pos == 0;
                if (!complete_pending)
                    buffering = buffered = 0;
                packet_pos = 0;
                synced = 1;
            }

            int packet_start = -1; // where the packet being written directly began in out
            bool sync_checked = false;

            while (remaining > 0)
            {
                if (packet_pos == 0)
                {
                    if (buffered == PACKET_SIZE)
                    {
                        if (written + PACKET_SIZE > out_max)
                        {
                            // Keep the finished packet for a later call; this frame's packets
                            // cannot be taken, so start again from the next frame's SYNCD.
                            synced = 0;
                            break;
                        }
                        std::memcpy(out + written, packet_buffer, PACKET_SIZE);
                        written += PACKET_SIZE;
                        buffering = buffered = 0;
                    }

                    if (!sync_checked)
                    {
                        sync_checked = true;
                        if (bytes_before_sync != syncd / 8)
                            synced = 0;
                    }

                    packet_crc = 0;
                    // Written straight out only when its 187 data bytes and its CRC byte are
                    // all in this frame, so the CRC verdict can still reach it.
                    if (remaining > PACKET_SIZE - 1)
                    {
                        if (written + PACKET_SIZE > out_max)
                        {
                            synced = 0;
                            break;
                        }
                        packet_start = written;
                        out[written++] = TS_SYNC;
                        buffering = 0;
                    }
                    else
                    {
                        packet_buffer[0] = TS_SYNC;
                        buffering = buffered = 1;
                    }
                    packet_pos = 1;
                    continue;
                }

                const uint8_t b = *data++;
                remaining--;

                if (packet_pos == PACKET_SIZE)
                {
                    if (b != packet_crc)
                    {
                        if (buffering)
                            packet_buffer[1] |= 0x80;
                        else if (packet_start >= 0)
                            out[packet_start + 1] |= 0x80;
                    }
                    packet_pos = 0;
                    if (remaining == 0)
                        bytes_before_sync = PACKET_SIZE - 1;
                    continue;
                }

                if (buffering)
                    packet_buffer[buffered++] = b;
                else
                    out[written++] = b;
                packet_crc = crc8_table[packet_crc ^ b];
                bytes_before_sync++;
                packet_pos++;
                if (remaining == 0)
                    bytes_before_sync = 0;
            }
        }
        return written / PACKET_SIZE;
    }
} // namespace dvbs2
