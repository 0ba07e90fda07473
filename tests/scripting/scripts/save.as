#include "check.as"
#include "paths.as"

// Saves that fail reach the script as exceptions that say why, and leave the file they were to
// replace; a folder where a partial file goes is passed by.
// The test has written kept.png, put a folder where the partial file of beside.png goes, and
// limits the size of files (a full disk) to 12 KiB.
void main()
{
    image::Image small(8, 16, 16, 3);
    for (uint i = 0; i < small.size(); i++)
        small.set(i, int((i * 37) % 256));

    // Noise does not compress: far more than 12 KiB as PNG and as JPEG 2000.
    image::Image big(8, 1500, 1500, 1);
    uint x = 1;
    for (uint i = 0; i < big.size(); i++)
    {
        x = x * 1103515245 + 12345;
        big.set(i, int((x >> 16) % 256));
    }
    try { image::save_img(big, WORK + "/kept.png", false); fail("saved over the earlier file onto a full disk"); } catch { expectError("Could not save image " + WORK + "/kept.png: cannot write " + WORK + "/kept.png.part: File too large", "full disk, earlier file"); }
    try { image::save_img(big, WORK + "/big.j2k", false); fail("saved onto a full disk"); } catch { expectError("Could not save image " + WORK + "/big.j2k: cannot write " + WORK + "/big.j2k.part: File too large", "full disk"); }

    image::save_img(small, WORK + "/beside.png", false);
    image::save_img(small, WORK + "/fits.png", false);
    done();
}
