#include "image/rgba.h"

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Reduces a sample to 8 bits: the high byte of deeper samples, stretched for
            // shallower ones so that their maximum still shows as full intensity.
            template <typename T>
            struct ToByte
            {
                int shift;
                int maxv;
                inline uint32_t operator()(T v) const
                {
                    if (shift >= 0)
                        return (uint32_t)(v >> shift) & 0xFF;
                    return (uint32_t)(v * 255 / maxv) & 0xFF;
                }
            };

            template <typename T, int CHANNELS>
            void convert(const T *src, size_t plane, uint32_t *out, ToByte<T> to_byte)
            {
                const T *c0 = src, *c1 = src + plane, *c2 = src + 2 * plane, *c3 = src + 3 * plane;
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

            template <typename T>
            void convert_any(const Image &img, uint32_t *out)
            {
                const T *src = (const T *)img.sample_buffer();
                const size_t plane = img.width() * img.height();
                ToByte<T> to_byte{img.depth() - 8, img.maxval() > 0 ? img.maxval() : 1};
                switch (img.channels())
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
        } // namespace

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
