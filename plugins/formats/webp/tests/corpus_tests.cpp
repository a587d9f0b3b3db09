// WebPExtractor against files no one here wrote: dwebp's decodes, libwebp's md5 list, and
// regions against the whole read.
#include "WebPExtractor.h"
#include "WebPTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

using namespace webptest;

namespace {

// Runs the extractor over every .webp file found under the corpus folder and checks it three ways:
// against the decode of the dwebp tool, against libwebp's md5 list of reference decodes for
// lossless files, and region reads against one whole read. extract opens a file, reads its full
// region once and turns a dravel::Error into text, so each test can compare both pixels and
// refusals. dwebpFile and md5Of rebuild the file dwebp would write from those pixels and hash it,
// so a digest from the list can be matched byte for byte.
std::vector<fs::path> corpusFiles()
{
    std::vector<fs::path> files;
    std::error_code error;
    // An error while walking the folder ends the walk with the files found so far; sorting gives a
    // fixed order, so results and traces repeat from run to run.
    for (fs::recursive_directory_iterator it(corpusDir(), error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".webp") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

// The whole image as the extractor reads it (RGB, or RGBA with alpha), or the error it gives.
struct Extracted {
    int width = 0;
    int height = 0;
    bool alpha = false;
    Bytes samples;
    std::string error;
};

Extracted extract(const std::string& path)
{
    Extracted result;
    try {
        WebPExtractor view(path, "WEBP", sorvex::OptionMap());
        result.width = int(view.shape()[0]);
        result.height = int(view.shape()[1]);
        result.alpha = view.dataType().elementCount() == 4;
        const auto full = dravel::RegionXu64::createFullRegion(view.shape());
        // One byte per component, elements times components: a 37 x 23 RGBA image takes 851 x 4 =
        // 3404 bytes.
        Bytes samples(full.elementCount() * view.dataType().elementCount());
        view.readRegion(full, samples.data());
        result.samples = std::move(samples);
    } catch (const dravel::Error& failure) {
        result.error = failure.what();
    }
    return result;
}

// Reference RGBA samples in the form the extractor gives them: without alpha, RGB only.
Bytes asExtracted(const Bytes& rgba, bool alpha)
{
    return alpha ? rgba : toRgb(rgba);
}

// The file dwebp writes: PAM (RGBA) for an image with alpha, PPM (RGB) without.
Bytes dwebpFile(const Extracted& image)
{
    // The md5 covers the whole file, so this header must equal dwebp's byte for byte; a 5 x 4 RGB
    // image gets "P6\n5 4\n255\n" before its samples.
    const std::string header = image.alpha ? "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                                                 std::to_string(image.height) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                           : "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    file.insert(file.end(), image.samples.begin(), image.samples.end());
    return file;
}

std::string md5Of(const std::string& path)
{
    const std::string command = "md5sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "";
    char digest[33] = {};
    // md5sum prints the 32 hex digits of the digest first, so reading 32 characters takes the
    // digest alone.
    const std::size_t n = std::fread(digest, 1, 32, pipe);
    ::pclose(pipe);
    return std::string(digest, n);
}

bool isLossless(const std::string& path)
{
    const Bytes bytes = readFile(path);
    WebPBitstreamFeatures features;
    // 2 is the format value libwebp's WebPGetFeatures reports for a lossless bitstream; a failed
    // probe counts as not lossless.
    return WebPGetFeatures(bytes.data(), bytes.size(), &features) == VP8_STATUS_OK && features.format == 2;
}

} // namespace

TEST(WebPCorpus, EveryFileDecodesAsDwebpDecodesIt)
{
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no WebP corpus at " << corpusDir();
    TempDir dir;
    int compared = 0, refusedByBoth = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto oracle = dwebpDecode(file.string(), dir.file("oracle.pam"));
        const Extracted ours = extract(file.string());
        // A file dwebp refuses must also be refused by the extractor; it counts as agreement, not
        // as a comparison.
        if (!oracle) {
            EXPECT_FALSE(ours.error.empty()) << "dwebp refuses this file, the extractor reads it";
            ++refusedByBoth;
            continue;
        }
        // ASSERT ends the whole test at the first file dwebp reads but the extractor refuses.
        ASSERT_TRUE(ours.error.empty()) << ours.error;
        EXPECT_EQ(ours.width, oracle->width);
        EXPECT_EQ(ours.height, oracle->height);
        // The reference is RGBA; asExtracted drops its alpha when the extractor reports an RGB
        // image.
        EXPECT_TRUE(ours.samples == asExtracted(oracle->rgba, ours.alpha)) << "pixels differ from dwebp -nofancy";
        ++compared;
    }
    EXPECT_GT(compared, 100);
    std::cout << compared << " files equal to dwebp's decode, " << refusedByBoth << " refused by both\n";
}

TEST(WebPCorpus, LosslessFilesMatchLibwebpsReferenceDecodes)
{
    const std::string folder = corpusDir() + "/libwebp-test-data";
    std::ifstream list(folder + "/libwebp_tests.md5");
    if (!list) GTEST_SKIP() << "no md5 list in " << folder;
    TempDir dir;
    // The md5 list holds dwebp's decodes with fancy upsampling, which lossless images do not use.
    std::map<std::string, std::string> digests;
    // Each line of the list is a digest then a name; the map keeps the last digest for a repeated
    // name and walks names in sorted order.
    for (std::string digest, name; list >> digest >> name;) digests[name] = digest;
    int checked = 0;
    for (const auto& [name, digest] : digests) {
        // A name such as "test.webp.ppm" has its ".webp." at 4, giving the file "test.webp" (dot +
        // 5 = 9 characters) and the kind "ppm" from index 10; names without ".webp." are skipped.
        const auto dot = name.rfind(".webp.");
        if (dot == std::string::npos) continue;
        const std::string webp = folder + "/" + name.substr(0, dot + 5);
        const std::string kind = name.substr(dot + 6);
        if ((kind != "pam" && kind != "ppm") || !isLossless(webp)) continue;
        const Extracted image = extract(webp);
        // The list can hold both a pam and a ppm decode of one file; only the kind matching the
        // extractor's output is compared.
        if (kind != (image.alpha ? "pam" : "ppm")) continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(image.error.empty()) << image.error;
        writeFile(dir.file("ours"), dwebpFile(image));
        EXPECT_EQ(md5Of(dir.file("ours")), digest);
        ++checked;
    }
    // At least 5 listed decodes must match; the conformance vectors below are counted only after
    // this check.
    EXPECT_GE(checked, 5);
    // The conformance vectors decode to the grid and peak reference images.
    for (const auto& [prefix, reference] : {std::pair{"lossless_vec_1_", "grid.pam"}, std::pair{"lossless_vec_2_", "peak.pam"}}) {
        const Bytes pam = readFile(folder + "/" + reference);
        const std::string text(pam.begin(), pam.end());
        // The samples start right after "ENDHDR\n", whose 7 characters are skipped.
        const Bytes rgba(pam.begin() + long(text.find("ENDHDR\n") + 7), pam.end());
        // Each reference image has 16 conformance files, numbered 0 to 15, that must all decode to
        // it.
        for (int i = 0; i < 16; ++i) {
            const std::string file = folder + "/" + prefix + std::to_string(i) + ".webp";
            SCOPED_TRACE(file);
            const Extracted image = extract(file);
            ASSERT_TRUE(image.error.empty()) << image.error;
            EXPECT_TRUE(image.samples == asExtracted(rgba, image.alpha));
            ++checked;
        }
    }
}

TEST(WebPCorpus, RegionsOfAFreshViewEqualTheSamplesOfTheWholeRead)
{
    const auto files = corpusFiles();
    if (files.empty()) GTEST_SKIP() << "no WebP corpus at " << corpusDir();
    int checked = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const Extracted whole = extract(file.string());
        if (!whole.error.empty() || whole.width == 0 || whole.height == 0) continue;
        const uint64_t width = uint64_t(whole.width), height = uint64_t(whole.height);
        const std::size_t elementSize = whole.alpha ? 4 : 3;
        // Odd and even origins near the corners and inside, at most 7 x 5 elements from each.
        const std::vector<std::pair<uint64_t, uint64_t>> origins = {
            {0, 0}, {1, 1}, {3, 9}, {width / 2, height / 2}, {width / 3 | 1, height / 2 | 1},
            {2, height - 1}, {width - 1, 2}, {width - 1, height - 1},
        };
        // Origins past the image are clamped to its last column and row, e.g. {3, 9} on a 2 x 2
        // image becomes {1, 1} with a 1 x 1 region; width / 3 | 1 on a width of 100 gives the odd
        // 33.
        for (auto [x, y] : origins) {
            x = std::min(x, width - 1);
            y = std::min(y, height - 1);
            const uint64_t w = std::min<uint64_t>(7, width - x), h = std::min<uint64_t>(5, height - y);
            SCOPED_TRACE(::testing::Message() << "region at " << x << "," << y << " of " << w << "x" << h);
            // A new view for each region, so no region can come from a decode an earlier read
            // kept.
            WebPExtractor view(file.string(), "WEBP", sorvex::OptionMap());
            Bytes region(w * h * elementSize);
            view.readRegion(dravel::RegionXu64({x, y}, {w, h}), region.data());
            Bytes expected;
            for (uint64_t row = y; row < y + h; ++row) {
                // Row row of the region starts (row * width + x) elements into the whole read;
                // width 100, RGB, row 2 and x 5 give byte 615.
                const auto begin = whole.samples.begin() + long((row * width + x) * elementSize);
                expected.insert(expected.end(), begin, begin + long(w * elementSize));
            }
            EXPECT_TRUE(region == expected) << "region differs from the whole read";
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
}
