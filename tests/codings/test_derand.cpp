/*
 * Sequence removal and differential decoding are checked against short hand-worked values and
 * against each other's packed, bit and soft forms. Running a derandomiser over zeros exposes its
 * sequence, since 0 XOR s is s. The differential decoders keep the previous bit or symbol between
 * calls, so their tests cut the input into uneven pieces to show that nothing is lost at a seam.
 */
#include "common/codings/differential.h"
#include "common/codings/randomization.h"

#include <gtest/gtest.h>
#include <vector>

TEST(Derandomiser, CcsdsSequenceMatchesTheStandard)
{
    // CCSDS 131.0-B pseudo-randomiser, h(x) = x^8+x^7+x^5+x^3+1, all-ones seed.
    const uint8_t first[] = {0xFF, 0x48, 0x0E, 0xC0, 0x9A, 0x0D, 0x70, 0xBC, 0x8E, 0x2C, 0x93, 0xAD};
    for (size_t i = 0; i < sizeof(first); i++)
        EXPECT_EQ(ccsds_pn[i], first[i]) << i;
    // These are the bits of 0xFF and the top five of 0x48, one per element, most significant
    // first.
    const uint8_t soft_first[] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 1};
    for (size_t i = 0; i < sizeof(soft_first); i++)
        EXPECT_EQ(ccsds_soft_pn[i], soft_first[i]) << i;

    // 517 bytes cover two periods of 255 and 7 bytes more, so the restart is crossed twice.
    std::vector<uint8_t> zeros(255 * 2 + 7, 0);
    derand_ccsds(zeros.data(), (int)zeros.size());
    for (size_t i = 0; i < zeros.size(); i++)
        ASSERT_EQ(zeros[i], ccsds_pn[i % 255]) << i;
    // A second XOR cancels the first only because each call starts again at the head of the
    // sequence.
    derand_ccsds(zeros.data(), (int)zeros.size());
    EXPECT_EQ(zeros, std::vector<uint8_t>(zeros.size(), 0));
}

TEST(Derandomiser, SoftAndHardBitForms)
{
    std::vector<int8_t> soft(300, 127);
    soft[9] = 0;
    soft[8] = 0;
    derand_ccsds_soft(soft.data(), (int)soft.size());
    // Inversion is a bitwise complement, -v - 1, rather than a negation, so it has a result in
    // int8_t for each input, -128 included.
    EXPECT_EQ(soft[0], -128); // sequence bit 1: complemented
    EXPECT_EQ(soft[8], 0);    // bit 8 is 0: unchanged
    EXPECT_EQ(soft[9], -1);   // bit 9 is 1: 0 becomes -1
    for (int i = 0; i < 300; i++)
        if (i != 8 && i != 9)
        {
            EXPECT_EQ(soft[i], ccsds_soft_pn[i % 255] ? -128 : 127) << i;
        }

    // The bit table repeats after 255 bits, which agrees with the packed table because 255 bytes
    // hold exactly eight such periods.
    std::vector<uint8_t> bits(600, 0);
    derand_ccsds_bits(bits.data(), (int)bits.size());
    for (int i = 0; i < 600; i++)
        EXPECT_EQ(bits[i], ccsds_soft_pn[i % 255]) << i;
}

TEST(Derandomiser, SeventeenBitSequence)
{
    // The table has 16384 bytes, so one more byte shows the restart. It repeats byte 0, although a
    // free-running sequence would be one bit further on by then.
    std::vector<uint8_t> zeros(16385, 0);
    derand_ccsds17(zeros.data(), (int)zeros.size());
    EXPECT_EQ(zeros[0], 0x1C);
    EXPECT_EQ(zeros[1], 0x71);
    EXPECT_EQ(zeros[2], 0xB9);
    EXPECT_EQ(zeros[3], 0x1B);
    EXPECT_EQ(zeros[16384], zeros[0]);
    // s(n) = s(n-3) XOR s(n-17) holds over the whole table, and the period is 2^17 - 1:
    // the last bit of the table is s(0) again.
    auto bit = [&](size_t n)
    { return (zeros[n / 8] >> (7 - n % 8)) & 1; };
    // The check starts at 17 because the rule looks 17 bits back.
    for (size_t n = 17; n < 131072; n++)
        ASSERT_EQ(bit(n), bit(n - 3) ^ bit(n - 17)) << n;
    EXPECT_EQ(bit(131071), bit(0));

    // zeros now holds the sequence itself, so bit() serves as the reference: 5 stays 5 or becomes
    // -6.
    std::vector<int8_t> soft(40, 5);
    derand_ccsds17_soft(soft.data(), 40);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(soft[i], bit(i) ? ~5 : 5) << i;
}

TEST(Differential, NrzDecodersTable)
{
    // The bit before the first is taken as 0. NRZ-M gives 1 for a change, so all ones decode to
    // 10000000; NRZ-S gives 1 for no change, hence 01111111.
    uint8_t b = 0xFF;
    diff::nrzm_decode(&b, 1);
    EXPECT_EQ(b, 0x80);
    b = 0xFF;
    diff::nrzs_decode(&b, 1);
    EXPECT_EQ(b, 0x7F);

    // Bit forms carry the previous bit across calls and agree with the byte forms.
    const uint8_t bytes[3] = {0xA5, 0x3C, 0xF0};
    std::vector<uint8_t> bits;
    for (uint8_t v : bytes)
        for (int i = 7; i >= 0; i--)
            bits.push_back((v >> i) & 1);
    for (int rule = 0; rule < 2; rule++)
    {
        std::vector<uint8_t> packed(bytes, bytes + 3), split = bits;
        if (rule == 0)
        {
            diff::NRZMDiff byte_form, bit_form;
            byte_form.decode(packed.data(), 2);
            byte_form.decode(packed.data() + 2, 1);
            // This cut falls inside a byte while the byte form is cut at a byte boundary, so a
            // lost carry would make the two differ.
            bit_form.decode_bits(split.data(), 5);
            bit_form.decode_bits(split.data() + 5, 19);
        }
        else
        {
            diff::NRZSDiff byte_form, bit_form;
            byte_form.decode(packed.data(), 1);
            byte_form.decode(packed.data() + 1, 2);
            bit_form.decode_bits(split.data(), 13);
            bit_form.decode_bits(split.data() + 13, 11);
        }
        for (int i = 0; i < 24; i++)
            EXPECT_EQ(split[i], (packed[i / 8] >> (7 - i % 8)) & 1) << "rule " << rule << " bit " << i;
    }

    diff::NRZIDiff nrzi;
    uint8_t in[4] = {0, 1, 1, 0};
    nrzi.decode_bits(in, 4);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
}

TEST(Differential, GenericModuloAnyModulus)
{
    // Output lags by one symbol: 0 and 3 give nothing, the next 1 releases 3 - 0 = 3, and the
    // second 1 releases 1 - 3 = 2 modulo 4.
    diff::GenericDiff d4(4);
    uint8_t out[8];
    uint8_t a[2] = {0, 3};
    EXPECT_EQ(d4.work(a, 2, out), 0);
    uint8_t b[1] = {1};
    ASSERT_EQ(d4.work(b, 1, out), 1);
    EXPECT_EQ(out[0], 3);
    ASSERT_EQ(d4.work(b, 1, out), 1);
    EXPECT_EQ(out[0], 2);

    // A modulus that is not a power of two: every difference lands in 0..M-1.
    diff::GenericDiff d3(3);
    uint8_t s[6] = {2, 0, 1, 1, 0, 2};
    int n = d3.work(s, 6, out);
    // The first symbol has no predecessor and the last difference, 2 - 0, is still held back, so
    // six symbols give four results.
    ASSERT_EQ(n, 4);
    const uint8_t expect[4] = {1, 1, 0, 2}; // 0-2, 1-0, 1-1, 0-1 modulo 3
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(out[i], expect[i]) << i;
}

TEST(Differential, QpskAndManchester)
{
    diff::QPSKDiff q;
    uint8_t sym[4] = {0, 0, 1, 3}, bits[8];
    q.work(sym, 4, bits);
    // count is in symbols of two bits each, so two results fill four entries of bits.
    ASSERT_EQ(q.count, 2);
    EXPECT_EQ(std::vector<uint8_t>(bits, bits + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    q.swap_output_bits = true;
    uint8_t next[1] = {3};
    q.work(next, 1, bits);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(bits[0], 0);
    EXPECT_EQ(bits[1], 0);

    // Each pair 01 decodes to 0 and each 10 to 1, so 0x55 gives 0000 and 0xAA gives 1111, together
    // 0x0F.
    uint8_t m[3] = {0x55, 0xAA, 0x99}, out[2] = {0, 0};
    EXPECT_EQ(manchesterDecoder(m, 3, out), 1);
    EXPECT_EQ(out[0], 0x0F);
    EXPECT_EQ(out[1], 0); // the unpaired byte is not decoded
}
