// make_sample <output.tif>: a small multi-frame tiled TIFF for trying the host command
// (3 frames of 300 x 200 RGB, 8 bits, tiles of 64 x 64, LZW).

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Neither 300 nor 200 is a multiple of 64, so each frame takes 5 x 4 = 20 tiles, with the last
// column and row of tiles reaching past the image edge.
constexpr uint32_t WIDTH = 300, HEIGHT = 200, TILE = 64, FRAMES = 3;

bool writeFrame(TIFF* tiff, uint32_t frame)
{
    // All fields are set again for every frame because each TIFFWriteDirectory starts a fresh
    // directory.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, WIDTH);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, HEIGHT);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, TILE);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // The page number is the zero-based frame index together with the total count.
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, frame, FRAMES);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "sorvex sample");

    std::vector<uint8_t> tile(TILE * TILE * 3);
    for (uint32_t y0 = 0; y0 < HEIGHT; y0 += TILE) {
        for (uint32_t x0 = 0; x0 < WIDTH; x0 += TILE) {
            for (uint32_t y = 0; y < TILE; ++y) {
                for (uint32_t x = 0; x < TILE; ++x) {
                    uint8_t* pixel = &tile[(y * TILE + x) * 3];
                    // Red grows with the column and green with the row across the whole image,
                    // while blue marks the frame. With FRAMES - 1 = 2, frames 0, 1 and 2 get blue
                    // 0, 127 and 255.
                    pixel[0] = static_cast<uint8_t>((x0 + x) * 255 / WIDTH);
                    pixel[1] = static_cast<uint8_t>((y0 + y) * 255 / HEIGHT);
                    pixel[2] = static_cast<uint8_t>(frame * 255 / (FRAMES - 1));
                }
            }
            // Each tile is addressed by the pixel coordinates of its top-left corner; a negative
            // return means libtiff could not write it.
            if (TIFFWriteTile(tiff, tile.data(), x0, y0, 0, 0) < 0) return false;
        }
    }
    // Ending the directory here makes the next frame's fields go into a new one.
    return TIFFWriteDirectory(tiff) != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make_sample <output.tif>\n");
        return 2;
    }
    TIFF* tiff = TIFFOpen(argv[1], "w");
    if (!tiff) return 1;
    for (uint32_t frame = 0; frame < FRAMES; ++frame) {
        if (!writeFrame(tiff, frame)) {
            // The partly written file is closed and left on disk before the failure is reported.
            TIFFClose(tiff);
            std::fprintf(stderr, "make_sample: cannot write frame %u of %s\n", frame, argv[1]);
            return 1;
        }
    }
    TIFFClose(tiff);
    return 0;
}
