// Shared helpers of the WebP tests: fixture files made with libwebp, test streams, the dwebp
// oracle and the error helper.
#pragma once

#include <dravel/Error.h>
#include <dravel/Factories.h>
#include <dravel/Stream.h>

#include <webp/encode.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <unistd.h>

namespace webptest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The message of the E that `action` throws; "no error" or "other error: ..." otherwise.
template <typename E = dravel::Error>
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other error (") + typeid(error).name() + "): " + error.what();
    }
    return "no error";
}

// A fresh folder for one test, removed with it.
class TempDir {
public:
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("webp_") + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        m_path = fs::temp_directory_path() / name;
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Deterministic samples of `components` bytes per element; alpha (the 4th component of RGBA,
// the 2nd of grey + alpha) never 0, since the encoder drops colour under transparent pixels.
inline Bytes pattern(int width, int height, int components, unsigned seed = 1)
{
    Bytes samples(std::size_t(width) * height * components);
    uint32_t state = seed * 2654435761U + 12345U;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                state = state * 1103515245U + 12345U;
                uint8_t value = static_cast<uint8_t>((x * 7 + y * 13 + c * 61 + (state >> 24) % 32) & 0xFF);
                const bool alpha = (components == 4 && c == 3) || (components == 2 && c == 1);
                if (alpha && value == 0) value = 1;
                samples[(std::size_t(y) * width + x) * components + c] = value;
            }
    return samples;
}

// A smooth gradient for lossy checks.
inline Bytes gradient(int width, int height)
{
    Bytes samples(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &samples[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<uint8_t>((x + y) * 255 / (width + height - 2));
        }
    return samples;
}

// RGB (3) or RGBA (4) samples encoded by libwebp itself, lossless or at `quality`.
inline Bytes encodeWebP(const Bytes& samples, int width, int height, int components, std::optional<float> quality = std::nullopt)
{
    uint8_t* output = nullptr;
    std::size_t size = 0;
    const int stride = width * components;
    if (quality)
        size = components == 4 ? WebPEncodeRGBA(samples.data(), width, height, stride, *quality, &output)
                               : WebPEncodeRGB(samples.data(), width, height, stride, *quality, &output);
    else
        size = components == 4 ? WebPEncodeLosslessRGBA(samples.data(), width, height, stride, &output)
                               : WebPEncodeLosslessRGB(samples.data(), width, height, stride, &output);
    Bytes bytes(output, output + size);
    WebPFree(output);
    if (bytes.empty()) ADD_FAILURE() << "libwebp could not encode the fixture";
    return bytes;
}

// Lossy RGBA samples whose alpha plane libwebp codes with the given filtering (0 none, 1 fast,
// 2 best) and compression (0 raw, 1 lossless).
inline Bytes encodeLossyAlpha(const Bytes& rgba, int width, int height, int alphaFiltering, int alphaCompression)
{
    WebPConfig config;
    WebPConfigInit(&config);
    config.quality = 75;
    config.alpha_filtering = alphaFiltering;
    config.alpha_compression = alphaCompression;
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) ADD_FAILURE() << "libwebp could not encode the fixture";
    Bytes bytes(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return bytes;
}

// `image` in an extended container with the given metadata chunks, assembled by libwebp's muxer.
inline Bytes withChunks(const Bytes& image, const std::string& icc, const std::string& exif, const std::string& xmp)
{
    WebPMux* mux = WebPMuxNew();
    const WebPData imageData{image.data(), image.size()};
    WebPMuxSetImage(mux, &imageData, 1);
    auto set = [&](const char* tag, const std::string& payload) {
        if (payload.empty()) return;
        const WebPData data{reinterpret_cast<const uint8_t*>(payload.data()), payload.size()};
        WebPMuxSetChunk(mux, tag, &data, 1);
    };
    set("ICCP", icc);
    set("EXIF", exif);
    set("XMP ", xmp);
    WebPData assembled{};
    WebPMuxAssemble(mux, &assembled);
    Bytes bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return bytes;
}

// Two different frames of `width` x `height`, animated.
inline Bytes animated(int width, int height)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (unsigned frame = 0; frame < 2; ++frame) {
        const Bytes samples = pattern(width, height, 4, frame + 7);
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = width;
        picture.height = height;
        picture.use_argb = 1;
        WebPPictureImportRGBA(&picture, samples.data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data{};
    WebPAnimEncoderAssemble(encoder, &data);
    Bytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

inline std::shared_ptr<dravel::StreamAccess> memoryStream(const Bytes& bytes)
{
    return dravel::StreamAccessFactory::fromBytes(bytes);
}

// A stream over another that can take away capabilities, hand out at most `maxRead` bytes a
// read, and accept at most `maxWrite` bytes a write.
class TestStream : public dravel::StreamAccess {
public:
    explicit TestStream(std::shared_ptr<dravel::StreamAccess> inner) : m_inner(std::move(inner)) {}

    dravel::StreamAccessCapabilitySet without = {};
    uint64_t maxRead = UINT64_MAX;
    uint64_t maxWrite = UINT64_MAX;
    uint64_t bytesRead = 0;

    std::shared_ptr<dravel::DataStorage> storage() const override { return m_inner->storage(); }
    dravel::StreamAccessCapabilitySet capabilities() const override
    {
        auto capabilities = m_inner->capabilities();
        return capabilities.reset(without);
    }
    bool isEof() const override { return m_inner->isEof(); }
    uint64_t read(uint64_t count, void* destination) override
    {
        const uint64_t n = m_inner->read(std::min(count, maxRead), destination);
        bytesRead += n;
        return n;
    }
    uint64_t write(uint64_t count, const void* source) override { return m_inner->write(std::min(count, maxWrite), source); }
    uint64_t tell() const override { return m_inner->tell(); }
    uint64_t seek(int64_t offset, dravel::SeekOrigin origin) override { return m_inner->seek(offset, origin); }
    const void* buffer() const override { return m_inner->buffer(); }
    uint64_t bufferSize() const override { return m_inner->bufferSize(); }
    const std::shared_ptr<dravel::StreamAccess>& inner() const { return m_inner; }

private:
    std::shared_ptr<dravel::StreamAccess> m_inner;
};

// The bytes of an in-memory stream.
inline Bytes contentOf(const dravel::StreamAccess& stream)
{
    const auto* data = static_cast<const uint8_t*>(stream.buffer());
    return Bytes(data, data + stream.bufferSize());
}

// The oracle: `dwebp -nofancy -pam` of a file, as RGBA bytes (empty when dwebp fails).
struct DecodedImage {
    int width = 0;
    int height = 0;
    Bytes rgba;
};

inline std::optional<DecodedImage> dwebpDecode(const std::string& webpPath, const std::string& pamPath)
{
    const std::string command = "dwebp -quiet -nofancy -pam '" + webpPath + "' -o '" + pamPath + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    const Bytes pam = readFile(pamPath);
    std::remove(pamPath.c_str());
    // P7 header: WIDTH, HEIGHT, DEPTH 4, MAXVAL 255, TUPLTYPE RGB_ALPHA, ENDHDR.
    const std::string text(pam.begin(), pam.end());
    const auto end = text.find("ENDHDR\n");
    if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return std::nullopt;
    std::istringstream header(text.substr(3, end - 3));
    DecodedImage image;
    for (std::string key; header >> key;) {
        if (key == "WIDTH") header >> image.width;
        else if (key == "HEIGHT") header >> image.height;
        else header.ignore(256, '\n');
    }
    image.rgba.assign(pam.begin() + long(end + 7), pam.end());
    if (image.rgba.size() != std::size_t(image.width) * image.height * 4) return std::nullopt;
    return image;
}

// RGB samples widened to RGBA with opaque alpha, as dwebp's PAM output has them.
inline Bytes toRgba(const Bytes& samples, int components)
{
    if (components == 4) return samples;
    Bytes rgba;
    rgba.reserve(samples.size() / 3 * 4);
    for (std::size_t i = 0; i < samples.size(); i += 3) rgba.insert(rgba.end(), {samples[i], samples[i + 1], samples[i + 2], 255});
    return rgba;
}

// RGBA samples narrowed to RGB.
inline Bytes toRgb(const Bytes& rgba)
{
    Bytes rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    return rgb;
}

inline std::string corpusDir()
{
    return std::string(SORVEX_CORPUS_DIR) + "/webp";
}

} // namespace webptest
