#include "image/rgba.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Reduces a sample to 8 bits: the high byte of deeper samples, stretched for
            // shallower ones so that their maximum still shows as full intensity. Which of
            // these applies is fixed per image, so it is a template argument, and the common
            // depths get their shift as a constant: the pixel loop then vectorises.
            enum class Reduce
            {
                HIGH_BYTE,       // depth 8 + shift: the high byte
                HIGH_BYTE_FIXED, // the shift known at compile time (8-bit samples of depth 8, 16 of 16)
                STRETCH          // depth below 8: scaled up to full intensity
            };

            template <typename T, Reduce MODE, int FIXED_SHIFT = 0>
            struct ToByte
            {
                // The byte is the sample's top byte (or the sample itself).
                static constexpr bool natural = MODE == Reduce::HIGH_BYTE_FIXED && FIXED_SHIFT == 8 * (int)sizeof(T) - 8;
                int shift;
                int maxv;
                inline uint32_t operator()(T v) const
                {
                    if constexpr (MODE == Reduce::HIGH_BYTE_FIXED)
                        return (uint32_t)(v >> FIXED_SHIFT) & 0xFF;
                    else if constexpr (MODE == Reduce::HIGH_BYTE)
                        return (uint32_t)(v >> shift) & 0xFF;
                    else
                        return (uint32_t)(v * 255 / maxv) & 0xFF;
                }
            };

#if defined(__SSE2__)
            // Sixteen samples of a plane reduced to bytes: 8-bit samples as they are, 16-bit
            // ones by their high byte.
            template <typename T>
            inline __m128i sixteen_bytes(const T *plane)
            {
                if constexpr (sizeof(T) == 1)
                    return _mm_loadu_si128((const __m128i *)plane);
                else
                {
                    const __m128i a = _mm_srli_epi16(_mm_loadu_si128((const __m128i *)plane), 8);
                    const __m128i b = _mm_srli_epi16(_mm_loadu_si128((const __m128i *)(plane + 8)), 8);
                    return _mm_packus_epi16(a, b);
                }
            }

            // Outputs this large are written past the cache, as memcpy writes them: they do
            // not fit it anyway, and the stores then need not read the lines first.
            constexpr size_t STREAMED_FROM_BYTES = size_t(4) << 20;

            // The natural-depth conversion sixteen pixels at a time: bytes interleaved into
            // R, G, B, A words with unpacks. Returns the pixels done; the caller does the rest.
            template <typename T, int CHANNELS>
            size_t convert_natural_sse2(const T *src, size_t plane, uint32_t *out)
            {
                const T *c0 = src, *c1 = src + plane, *c2 = src + 2 * plane, *c3 = src + 3 * plane;
                const bool stream = plane * 4 >= STREAMED_FROM_BYTES && ((uintptr_t)out & 15) == 0;
                const __m128i opaque = _mm_set1_epi8((char)0xFF);
                size_t i = 0;
                for (; i + 16 <= plane; i += 16)
                {
                    __m128i r, g, b, a = opaque;
                    if constexpr (CHANNELS <= 2)
                    {
                        r = g = b = sixteen_bytes(c0 + i);
                        if constexpr (CHANNELS == 2)
                            a = sixteen_bytes(c1 + i);
                    }
                    else
                    {
                        r = sixteen_bytes(c0 + i);
                        g = sixteen_bytes(c1 + i);
                        b = sixteen_bytes(c2 + i);
                        if constexpr (CHANNELS == 4)
                            a = sixteen_bytes(c3 + i);
                    }
                    const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
                    const __m128i ba_lo = _mm_unpacklo_epi8(b, a), ba_hi = _mm_unpackhi_epi8(b, a);
                    const __m128i p0 = _mm_unpacklo_epi16(rg_lo, ba_lo), p1 = _mm_unpackhi_epi16(rg_lo, ba_lo);
                    const __m128i p2 = _mm_unpacklo_epi16(rg_hi, ba_hi), p3 = _mm_unpackhi_epi16(rg_hi, ba_hi);
                    __m128i *dst = (__m128i *)(out + i);
                    if (stream)
                    {
                        _mm_stream_si128(dst, p0);
                        _mm_stream_si128(dst + 1, p1);
                        _mm_stream_si128(dst + 2, p2);
                        _mm_stream_si128(dst + 3, p3);
                    }
                    else
                    {
                        _mm_storeu_si128(dst, p0);
                        _mm_storeu_si128(dst + 1, p1);
                        _mm_storeu_si128(dst + 2, p2);
                        _mm_storeu_si128(dst + 3, p3);
                    }
                }
                if (stream)
                    _mm_sfence();
                return i;
            }
#endif

            template <typename T, int CHANNELS, typename TO_BYTE>
            void convert(const T *src, size_t plane, uint32_t *__restrict out, TO_BYTE to_byte)
            {
                // Restricted: byte samples could otherwise alias the output, which keeps the
                // compiler from vectorising the loop.
                const T *__restrict c0 = src;
                const T *__restrict c1 = src + plane;
                const T *__restrict c2 = src + 2 * plane;
                const T *__restrict c3 = src + 3 * plane;
                size_t start = 0;
#if defined(__SSE2__)
                if constexpr (TO_BYTE::natural)
                    start = convert_natural_sse2<T, CHANNELS>(src, plane, out);
#endif
                for (size_t i = start; i < plane; i++)
                {
                    uint32_t r, g, b, a = 0xFF;
                    if constexpr (CHANNELS <= 2)
                    {
                        r = g = b = to_byte(c0[i]);
                        if constexpr (CHANNELS == 2)
                            a = to_byte(c1[i]);
                    }
                    else
                    {
                        r = to_byte(c0[i]);
                        g = to_byte(c1[i]);
                        b = to_byte(c2[i]);
                        if constexpr (CHANNELS == 4)
                            a = to_byte(c3[i]);
                    }
                    out[i] = r | g << 8 | b << 16 | a << 24;
                }
            }

            template <typename T, typename TO_BYTE>
            void convert_channels(const T *src, size_t plane, int channels, uint32_t *out, TO_BYTE to_byte)
            {
                switch (channels)
                {
                case 1:
                    convert<T, 1>(src, plane, out, to_byte);
                    break;
                case 2:
                    convert<T, 2>(src, plane, out, to_byte);
                    break;
                case 3:
                    convert<T, 3>(src, plane, out, to_byte);
                    break;
                case 4:
                    convert<T, 4>(src, plane, out, to_byte);
                    break;
                default:
                    break;
                }
            }

            template <typename T>
            void convert_any(const Image &img, uint32_t *out)
            {
                const T *src = (const T *)img.sample_buffer();
                const size_t plane = img.width() * img.height();
                const int shift = img.depth() - 8;
                const int maxv = img.maxval() > 0 ? img.maxval() : 1;
                constexpr int natural_shift = 8 * (int)sizeof(T) - 8;
                if (shift == natural_shift)
                    convert_channels(src, plane, img.channels(), out, ToByte<T, Reduce::HIGH_BYTE_FIXED, natural_shift>{shift, maxv});
                else if (shift >= 0)
                    convert_channels(src, plane, img.channels(), out, ToByte<T, Reduce::HIGH_BYTE>{shift, maxv});
                else
                    convert_channels(src, plane, img.channels(), out, ToByte<T, Reduce::STRETCH>{shift, maxv});
            }
        } // namespace

        void planar_to_rgba(const uint8_t *src, size_t plane, int channels, uint32_t *out)
        {
            convert_channels(src, plane, channels, out, ToByte<uint8_t, Reduce::HIGH_BYTE_FIXED, 0>{0, 255});
        }

        void planar_to_rgba(const uint16_t *src, size_t plane, int channels, uint32_t *out)
        {
            convert_channels(src, plane, channels, out, ToByte<uint16_t, Reduce::HIGH_BYTE_FIXED, 8>{8, 65535});
        }

        void image_to_rgba(const Image &img, uint32_t *out)
        {
            if (img.sample_buffer() == nullptr)
                return;
            if (img.typesize() == 1)
                convert_any<uint8_t>(img, out);
            else
                convert_any<uint16_t>(img, out);
        }
    } // namespace image
} // namespace corvane
