#include "image/rgba.h"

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

            template <typename T, int CHANNELS, typename TO_BYTE>
            void convert(const T *src, size_t plane, uint32_t *__restrict out, TO_BYTE to_byte)
            {
                // Restricted: byte samples could otherwise alias the output, which keeps the
                // compiler from vectorising the loop.
                const T *__restrict c0 = src;
                const T *__restrict c1 = src + plane;
                const T *__restrict c2 = src + 2 * plane;
                const T *__restrict c3 = src + 3 * plane;
                for (size_t i = 0; i < plane; i++)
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
