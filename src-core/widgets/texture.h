#pragma once

// GPU textures without a graphics API: the graphical program fills these hooks with its
// OpenGL implementations at start-up; elsewhere they stay empty (calling one throws
// std::bad_function_call) and maxTextureSize stays 0.
//
// A texture is its OpenGL name; 0 means "none yet". Pixel buffers hold width x height
// 32-bit words, bytes R, G, B, A in memory, rows from the top without gaps; the caller keeps
// them. All hooks run on the user-interface thread, where the graphics context is current.

#include <cstdint>
#include <functional>

extern std::function<unsigned int()> makeImageTexture;
extern std::function<void(unsigned int texture, unsigned int *rgba, int width, int height)> updateImageTexture;
// Replaces rows [y, y + rows) of a texture last given its size by updateImageTexture, `width`
// its width: a picture that changed by a line costs that line, not the whole upload. `rgba`
// holds just those rows.
extern std::function<void(unsigned int texture, unsigned int *rgba, int width, int y, int rows)> updateImageTextureRows;
// The same with mip-maps, for images shown scaled down.
extern std::function<void(unsigned int texture, unsigned int *rgba, int width, int height)> updateMMImageTexture;
extern std::function<void(unsigned int texture)> deleteImageTexture;
// The largest texture edge in pixels the driver accepts.
extern int64_t maxTextureSize;

// Owners that may be destroyed away from the user-interface thread hand their texture here,
// from any thread; the frame drawing releases it at its next drain. Nothing is deduplicated.
void queueImageTextureDelete(unsigned int texture);
// Deletes everything queued so far through deleteImageTexture (or drops it when that hook is
// empty). Called once per frame on the user-interface thread.
void drainPendingImageTextureDeletes();

// Planar 8- or 16-bit buffers of 1, 3 or 4 channels to packed RGBA words (16-bit samples by
// their high byte); any other channel count, or a count of 0 or less, writes nothing. For
// plugins. src and dst may overlap (a conversion in place).
void uchar_to_rgba(unsigned char *src, unsigned int *dst, int pixel_count, int channels);
void ushort_to_rgba(unsigned short *src, unsigned int *dst, int pixel_count, int channels);
