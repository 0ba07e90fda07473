/*
 * Turns small mapped values into variable-length words of a bit stream and back. A word length of
 * 2 to 4 bits and an option pick a constant code table through tableOf, or no table, in which case
 * the word's own bits are used. The writing side, RiceCoding, and the two query functions index
 * that table by value, while RiceDecoding goes through lookup tables derived from the same
 * constants. Both stream directions must be given the same word length and options, because
 * neither is stored in the stream here.
 */
#include "image/ccsds122/bpe_internal.h"

#include <array>

namespace ccsds122
{
    namespace
    {
        struct Code
        {
            // The code is right-aligned in bits, so leading zeros show only through length: {1, 3}
            // is 001 and {0, 3} is 000. Within a table no code may begin another, or decoding
            // would be ambiguous.
            uint8_t bits, length;
        };

        // Codes of the mapped values 0, 1, 2, ..., most significant bit first.
        constexpr Code TWO_BIT_0[4] = {{1, 1}, {1, 2}, {1, 3}, {0, 3}};
        constexpr Code THREE_BIT_0[8] = {{1, 1}, {1, 2}, {1, 3}, {0, 5}, {1, 5}, {2, 5}, {6, 6}, {7, 6}};
        constexpr Code THREE_BIT_1[8] = {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {2, 4}, {3, 4}, {0, 4}, {1, 4}};
        constexpr Code FOUR_BIT_0[16] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {0, 7}, {1, 7}, {2, 7}, {3, 7},
                                         {8, 8}, {9, 8}, {10, 8}, {11, 8}, {12, 8}, {13, 8}, {14, 8}, {15, 8}};
        // The 6-bit codes stop at 5 (000101) because 000110 and 000111 begin the four 7-bit codes
        // 12 to 15.
        constexpr Code FOUR_BIT_1[16] = {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {2, 4}, {3, 4}, {0, 6}, {1, 6},
                                         {2, 6}, {3, 6}, {4, 6}, {5, 6}, {12, 7}, {13, 7}, {14, 7}, {15, 7}};
        constexpr Code FOUR_BIT_2[16] = {{4, 3}, {5, 3}, {6, 3}, {7, 3}, {4, 4}, {5, 4}, {6, 4}, {7, 4},
                                         {4, 5}, {5, 5}, {6, 5}, {7, 5}, {0, 5}, {1, 5}, {2, 5}, {3, 5}};

        // The code table of a coded option, null for uncoded (the word's own bits) and for
        // options the word length does not have (ok set false).
        const Code *tableOf(int word_length, int option, bool &ok)
        {
            ok = true;
            switch (word_length)
            {
            case 2:
                if (option == 0)
                    return TWO_BIT_0;
                // Uncoded is option 1 for 2-bit words but option 3 for 3-bit and 4-bit words. A
                // null result therefore needs ok to tell uncoded from nonexistent.
                ok = option == 1;
                return nullptr;
            case 3:
                if (option == 0)
                    return THREE_BIT_0;
                if (option == 1)
                    return THREE_BIT_1;
                ok = option == 3;
                return nullptr;
            case 4:
                if (option == 0)
                    return FOUR_BIT_0;
                if (option == 1)
                    return FOUR_BIT_1;
                if (option == 2)
                    return FOUR_BIT_2;
                ok = option == 3;
                return nullptr;
            default:
                ok = false;
                return nullptr;
            }
        }

        // Prefix decoding table of one coded option: value of (length, code), -1 if none.
        // and, indexed by the next 8 bits, the value and length of the code they start with.
        struct DecodeTable
        {
            // Indexed by length first, since codes of different lengths can share a number: 1 and
            // 01 are both 1. Row 0 stays at -1, as no code is empty.
            std::array<std::array<int8_t, 256>, 9> value;
            // Code is reused here with another meaning: bits holds the decoded value, and length
            // the number of stream bits to consume.
            std::array<Code, 256> next;
        };

        // Nothing presets next, so the codes must cover all 256 entries between them. For
        // TWO_BIT_0 they fill 128 + 64 + 32 + 32 = 256; a changed table has to keep that sum.
        DecodeTable buildDecodeTable(const Code *codes, int count)
        {
            DecodeTable table;
            for (auto &row : table.value)
                row.fill(-1);
            for (int v = 0; v < count; v++)
            {
                const Code c = codes[v];
                table.value[c.length][c.bits] = (int8_t)v;
                const int free_bits = 8 - c.length;
                // Each possible tail after the code gets the same entry. In TWO_BIT_0, value 1 is
                // 01 with 6 free bits, so it fills entries 64 to 127.
                for (int tail = 0; tail < (1 << free_bits); tail++)
                    table.next[(c.bits << free_bits) | tail] = Code{(uint8_t)v, c.length};
            }
            return table;
        }

        // Selects by the table's address, not its contents, with FOUR_BIT_2 as the fallthrough, so
        // a new code table needs its own test here. The six tables are built once, on the first
        // call.
        const DecodeTable &decodeTableOf(const Code *codes)
        {
            static const DecodeTable two0 = buildDecodeTable(TWO_BIT_0, 4);
            static const DecodeTable three0 = buildDecodeTable(THREE_BIT_0, 8);
            static const DecodeTable three1 = buildDecodeTable(THREE_BIT_1, 8);
            static const DecodeTable four0 = buildDecodeTable(FOUR_BIT_0, 16);
            static const DecodeTable four1 = buildDecodeTable(FOUR_BIT_1, 16);
            static const DecodeTable four2 = buildDecodeTable(FOUR_BIT_2, 16);
            if (codes == TWO_BIT_0)
                return two0;
            if (codes == THREE_BIT_0)
                return three0;
            if (codes == THREE_BIT_1)
                return three1;
            if (codes == FOUR_BIT_0)
                return four0;
            if (codes == FOUR_BIT_1)
                return four1;
            return four2;
        }
    } // namespace

    // Gives the code without writing it. On false, which includes word lengths 0 and 1, bits and
    // length are left unset.
    bool riceCode(int value, int word_length, int option, uint32_t &bits, int &length)
    {
        bool ok;
        const Code *codes = tableOf(word_length, option, ok);
        if (!ok || value < 0 || value >= (1 << word_length))
            return false;
        if (codes == nullptr)
        {
            bits = (uint32_t)value;
            length = word_length;
            return true;
        }
        bits = codes[value].bits;
        length = codes[value].length;
        return true;
    }

    int riceCodeLength(int value, int word_length, int option)
    {
        bool ok;
        const Code *codes = tableOf(word_length, option, ok);
        if (codes == nullptr)
            return word_length;
        // The mask keeps the index inside the table: for 3-bit words, 9 is looked up as 1.
        return codes[value & ((1 << word_length) - 1)].length;
    }

    void RiceCoding(int value, int word_length, const uint8_t options[3], bpe_context *ctx)
    {
        if (word_length < 0 || word_length > 4)
            ErrorMsg(BPE_RICE_CODING_ERROR);
        if (word_length == 0)
            return;
        if (word_length == 1)
        {
            BitsOutput(ctx, (uint64_t)(value & 1), 1);
            return;
        }
        // The options start at 2-bit words: options[0] is for length 2, options[2] for length 4.
        const int option = options[word_length - 2];
        if (word_length == 3 && option == 2)
            return; // no such code; the stage coders never choose it
        bool ok;
        const Code *codes = tableOf(word_length, option, ok);
        if (!ok)
            ErrorMsg(BPE_RICE_CODING_ERROR);
        if (codes == nullptr)
        {
            // Only the low bits go out here, without a range check: 18 as a 4-bit word is written
            // as 0010.
            BitsOutput(ctx, (uint64_t)value & ((1u << word_length) - 1), word_length);
            return;
        }
        if (word_length == 2 && value > 3)
            value = 3; // written as 000
        if (value < 0 || value >= (1 << word_length))
            ErrorMsg(BPE_RICE_CODING_ERROR);
        BitsOutput(ctx, codes[value].bits, codes[value].length);
    }

    // Returns false with *value set to 0 when the stream has stopped. A zero-length word returns
    // true and leaves *value untouched, so the caller must have set it.
    bool RiceDecoding(uint64_t *value, int word_length, const uint8_t options[3], bpe_context *ctx)
    {
        if (word_length < 0 || word_length > 4)
            ErrorMsg(BPE_RICE_CODING_ERROR);
        if (word_length == 0)
            return true;
        auto stopped = [ctx] { return ctx->budget_reached || ctx->segment_full; };
        if (stopped())
        {
            *value = 0;
            return false;
        }
        if (word_length == 1)
        {
            BitsRead(ctx, value, 1);
            return true;
        }
        bool ok;
        const Code *codes = tableOf(word_length, options[word_length - 2], ok);
        if (!ok)
            ErrorMsg(BPE_RICE_CODING_ERROR);
        if (codes == nullptr)
        {
            BitsRead(ctx, value, word_length);
            // A stop during this read discards the word only if stop.bits_read is below its
            // length: for a 4-bit word, 3 gives false and 4 keeps the value.
            if (ctx->budget_reached && ctx->stop.bits_read < (uint32_t)word_length && stopped())
            {
                *value = 0;
                return false;
            }
            return true;
        }
        const DecodeTable &table = decodeTableOf(codes);
        uint32_t ahead;
        // Looks up a whole code at once, then skips only its own length, so the peeked bits after
        // it remain for the next word.
        if (BitsPeek(ctx, 8, ahead))
        {
            const Code c = table.next[ahead];
            BitsSkip(ctx, c.length);
            *value = c.bits;
            return true;
        }
        uint32_t code = 0;
        // Without 8 bits to peek, the code grows bit by bit until a row matches: 0, 00, 001 gives
        // value 2 in TWO_BIT_0 at length 3.
        for (int length = 1; length <= 8; length++)
        {
            // Tested before each bit, so a code cut off midway ends as 0 and false instead of a
            // wrong match.
            if (stopped())
            {
                *value = 0;
                return false;
            }
            uint64_t bit;
            BitsRead(ctx, &bit, 1);
            code = (code << 1) | (uint32_t)bit;
            int8_t decoded = table.value[length][code];
            if (decoded >= 0)
            {
                *value = (uint64_t)decoded;
                return true;
            }
        }
        ErrorMsg(BPE_RICE_CODING_ERROR); // every code is at most 8 bits long
    }
} // namespace ccsds122
