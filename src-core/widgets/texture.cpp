/*
 * Holds the texture hooks as plain globals, a queue of textures waiting to be deleted, and the
 * conversion of planar samples to packed words. Any thread may add to the queue; the drain empties
 * it in one go and passes each name to the delete hook. Both public converters share one template
 * and differ only in the sample type.
 */
#include "widgets/texture.h"
#include "image/rgba.h"

#include <mutex>
#include <vector>

std::function<unsigned int()> makeImageTexture;
std::function<void(unsigned int, unsigned int *, int, int)> updateImageTexture;
std::function<void(unsigned int, unsigned int *, int, int, int)> updateImageTextureRows;
std::function<void(unsigned int, unsigned int *, int, int)> updateMMImageTexture;
std::function<void(unsigned int)> deleteImageTexture;
int64_t maxTextureSize = 0;

namespace
{
    std::vector<unsigned int> pending_texture_deletes;
    std::mutex pending_texture_deletes_mtx;

    template <typename T>
    void planar_to_rgba_any(const T *src, uint32_t *dst, int pixel_count, int channels)
    {
        // Checked before the cast below: a negative count turned into size_t would become a huge
        // length.
        if (pixel_count <= 0 || (channels != 1 && channels != 3 && channels != 4))
            return;
        const size_t n = (size_t)pixel_count;
        const uintptr_t s0 = (uintptr_t)src, s1 = (uintptr_t)(src + n * channels);
        const uintptr_t d0 = (uintptr_t)dst, d1 = (uintptr_t)(dst + n);
        // Both ranges are half-open, so buffers that merely touch count as separate and take the
        // direct path without a copy.
        if (s1 <= d0 || d1 <= s0)
        {
            corvane::image::planar_to_rgba(src, n, channels, dst);
            return;
        }

        // Overlapping buffers (a conversion in place): the packed words would overwrite
        // samples of pixels not read yet, so the samples are read from a copy.
        std::vector<T> copy(src, src + n * channels);
        corvane::image::planar_to_rgba(copy.data(), n, channels, dst);
    }
} // namespace

void queueImageTextureDelete(unsigned int texture)
{
    std::lock_guard<std::mutex> lock(pending_texture_deletes_mtx);
    pending_texture_deletes.push_back(texture);
}

void drainPendingImageTextureDeletes()
{
    std::vector<unsigned int> textures;
    {
        std::lock_guard<std::mutex> lock(pending_texture_deletes_mtx);
        // The swap empties the shared list and keeps the lock short; a name queued twice is handed
        // out twice.
        textures.swap(pending_texture_deletes);
    }
    // Called with the lock released: a hook that queues again waits for the next frame.
    if (deleteImageTexture)
        for (unsigned int texture : textures)
            deleteImageTexture(texture);
}

void uchar_to_rgba(unsigned char *src, unsigned int *dst, int pixel_count, int channels)
{
    planar_to_rgba_any<uint8_t>(src, dst, pixel_count, channels);
}

void ushort_to_rgba(unsigned short *src, unsigned int *dst, int pixel_count, int channels)
{
    planar_to_rgba_any<uint16_t>(src, dst, pixel_count, channels);
}
