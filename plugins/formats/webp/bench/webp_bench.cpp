// Benchmark of the WebP extractor and writer against one-shot libwebp calls (a program, not a test).
// Usage: webp_bench [side [rounds]]   (default 4096: a side x side RGB image, lossless and
// lossy; 7 rounds). Prints the median time of each way and the ratios to libwebp's own calls.

#include "WebPExtractor.h"
#include "WebPWriter.h"

#include <dravel/Factories.h>
#include <dravel/Properties.h>

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

double secondsOf(const std::function<void()>& action)
{
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs the ways to compare in turns, `rounds` times, starting each round with a different way,
// so that a slow spell of a shared machine weighs on all of them alike. Gives each way's
// median time.
std::vector<double> medianTimesOf(const std::vector<std::function<void()>>& ways, int rounds)
{
    std::vector<std::vector<double>> times(ways.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < ways.size(); ++i) {
            const std::size_t way = (i + std::size_t(round)) % ways.size();
            times[way].push_back(secondsOf(ways[way]));
        }
    std::vector<double> medians;
    for (const auto& wayTimes : times)
        medians.push_back(medianOf(wayTimes));
    return medians;
}

// Smooth shapes with some texture, so that both encoders have work of a usual kind.
Bytes makeImage(int side)
{
    Bytes rgb(std::size_t(side) * side * 3);
    uint32_t state = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            state = state * 1103515245U + 12345U;
            const int noise = int(state >> 28);
            uint8_t* p = &rgb[(std::size_t(y) * side + x) * 3];
            p[0] = uint8_t((x * 255 / side + noise) & 0xFF);
            p[1] = uint8_t(((x ^ y) >> 4) * 16 + noise);
            p[2] = uint8_t((y * 255 / side) ^ ((x / 64) % 2 ? 0x40 : 0));
        }
    return rgb;
}

// An in-memory RGB view over the caller's samples, as WebPEncodeRGB takes them.
class RgbMemoryView : public dravel::ImageView {
public:
    RgbMemoryView(int side, const Bytes& rgb)
        : m_memory(dravel::ImageViewFactory::fromBuffer({uint64_t(side), uint64_t(side)}, dravel::DataTypeId::VEC3_UINT8,
                                                        const_cast<uint8_t*>(rgb.data()), rgb.size())),
          m_properties(dravel::ImageProperties::fromDataType(dravel::DataTypeId::VEC3_UINT8))
    {
        m_properties->imageInfo().setInterpretation(dravel::ImageInterpretation::RGB);
    }
    std::shared_ptr<dravel::Extension> extension(std::size_t id) override { return m_memory->extension(id); }
    dravel::ImageCapabilitySet capabilities() const override { return m_memory->capabilities(); }
    const dravel::VectorXu64& shape() const override { return m_memory->shape(); }
    dravel::DataType dataType() const override { return m_memory->dataType(); }
    std::shared_ptr<const dravel::ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return m_memory->metadata(); }
    void readRegion(const dravel::RegionXu64& region, void* destination) override { m_memory->readRegion(region, destination); }
    const void* bufferReadOnly() const override { return m_memory->bufferReadOnly(); }
    std::size_t bufferSize() const override { return m_memory->bufferSize(); }

private:
    std::shared_ptr<dravel::ImageView> m_memory;
    std::shared_ptr<dravel::ImageProperties> m_properties;
};

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "webp_bench: %s\n", what);
        std::exit(1);
    }
}

// Each timed read writes into memory allocated for it, as a caller's would be and as
// WebPDecodeRGB's output is.
std::unique_ptr<uint8_t[]> freshPixels(int side)
{
    return std::unique_ptr<uint8_t[]>(new uint8_t[std::size_t(side) * side * 3]);
}

void benchDecode(const char* kind, const Bytes& file, int side, int rounds)
{
    const auto full = dravel::RegionXu64::createFullRegion({uint64_t(side), uint64_t(side)});
    // The same bytes in memory, read by every view from their start.
    const auto stream = dravel::StreamAccessFactory::fromBytes(file);
    const uint64_t band = uint64_t(side) / 16;
    const auto times = medianTimesOf(
        {[&] {
             int w = 0, h = 0;
             uint8_t* decoded = WebPDecodeRGB(file.data(), file.size(), &w, &h);
             check(decoded != nullptr, "WebPDecodeRGB failed");
             WebPFree(decoded);
         },
         [&] {
             auto pixels = freshPixels(side);
             WebPExtractor view(stream, "WEBP", sorvex::OptionMap());
             view.readRegion(full, pixels.get());
         },
         [&] {
             auto pixels = freshPixels(side);
             WebPExtractor view(stream, "WEBP", sorvex::OptionMap());
             for (uint64_t y = 0; y < uint64_t(side); y += band)
                 view.readRegion(dravel::RegionXu64({0, y}, {uint64_t(side), std::min(band, side - y)}),
                                 pixels.get() + y * side * 3);
         }},
        rounds);
    const double oneShot = times[0], whole = times[1], bands = times[2];
    std::printf("decode %-8s one-shot WebPDecodeRGB %.3f s | extractor whole %.3f s (ratio %.3f) | 16 bands %.3f s (ratio to whole %.3f)\n",
                kind, oneShot, whole, whole / oneShot, bands, bands / whole);
}

void benchEncode(const char* kind, const Bytes& rgb, int side, bool lossless, float quality, int rounds)
{
    // The settings of libwebp's one-shot calls: default preset, method 4.
    sorvex::OptionMap options;
    options.setBool("lossless", lossless);
    options.setFloat("quality", quality);
    options.setInt("method", 4);
    const auto view = std::make_shared<RgbMemoryView>(side, rgb);
    const auto times = medianTimesOf(
        {[&] {
             uint8_t* output = nullptr;
             const std::size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), side, side, side * 3, &output)
                                               : WebPEncodeRGB(rgb.data(), side, side, side * 3, quality, &output);
             check(size > 0, "libwebp's encoder failed");
             WebPFree(output);
         },
         [&] {
             WebPWriter encoder(view, dravel::StreamAccessFactory::createInMemory(), "WEBP", options);
             encoder.writeAll();
         }},
        rounds);
    const double oneShot = times[0], writer = times[1];
    std::printf("encode %-8s one-shot %s %.3f s | writer %.3f s (ratio %.3f)\n", kind,
                lossless ? "WebPEncodeLosslessRGB" : "WebPEncodeRGB", oneShot, writer, writer / oneShot);
}

} // namespace

int main(int argc, char** argv)
{
    const int side = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    check(rounds >= 1 && rounds <= 100, "the number of rounds must be between 1 and 100");
    check(side >= 16 && side <= 16383, "the side must be between 16 and 16383");
    const Bytes rgb = makeImage(side);
    uint8_t* output = nullptr;
    std::size_t size = WebPEncodeLosslessRGB(rgb.data(), side, side, side * 3, &output);
    const Bytes lossless(output, output + size);
    WebPFree(output);
    size = WebPEncodeRGB(rgb.data(), side, side, side * 3, 75, &output);
    const Bytes lossy(output, output + size);
    WebPFree(output);
    std::printf("%d x %d RGB: lossless file %zu bytes, lossy (quality 75) %zu bytes\n", side, side, lossless.size(), lossy.size());

    // Memory touched for the first time is slow on some machines: its cost bounds what any
    // decode into fresh memory can take.
    volatile uint8_t sink = 0;
    const double touch = medianTimesOf({[&] {
                                           auto pixels = freshPixels(side);
                                           std::memset(pixels.get(), 1, std::size_t(side) * side * 3);
                                           sink = sink + pixels[std::size_t(side) * side];
                                       }},
                                       rounds)[0];
    std::printf("first touch of %d MiB of fresh memory: %.3f s\n", int((std::size_t(side) * side * 3) >> 20), touch);
    benchDecode("lossless", lossless, side, rounds);
    benchDecode("lossy", lossy, side, rounds);
    benchEncode("lossless", rgb, side, true, 70, rounds);
    benchEncode("lossy", rgb, side, false, 75, rounds);
    return 0;
}
