// WebPWriter: round trips, colours, options, states, failures and the file it replaces.
#include "PluginLogger.h"
#include "WebPExtractor.h"
#include "WebPWriter.h"
#include "WriterTestViews.h"

#include <dravel/VariantDataValue.h>
#include <sorvex/Errors.h>

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace webptest;

namespace {

// Tests WebPWriter by encoding small in-memory views, mostly onto memory streams, and reading the
// results back through WebPExtractor or the dwebp tool. The writer runs in three steps, writeInit,
// writeData and writeFinish, or writeAll for all three, and the tests check its states and
// refusals for steps out of order, failed writes and retries, and that a file on disk is replaced
// only by a finished write. LogCapture adds a sink to the plug-in logger for its lifetime, so
// warnings can be matched as "warning: text" lines.
constexpr int WIDTH = 37, HEIGHT = 23;
const sorvex::OptionMap NO_OPTIONS;

std::shared_ptr<WebPExtractor> reopen(const Bytes& file)
{
    return std::make_shared<WebPExtractor>(memoryStream(file), "WEBP", sorvex::OptionMap());
}

Bytes readAll(dravel::ImageView& view)
{
    const auto full = dravel::RegionXu64::createFullRegion(view.shape());
    Bytes out(full.elementCount() * view.dataType().byteCount());
    view.readRegion(full, out.data());
    return out;
}

// The file the writer puts on a memory stream.
Bytes encode(const std::shared_ptr<dravel::ImageView>& view, const sorvex::OptionMap& options = NO_OPTIONS)
{
    auto stream = dravel::StreamAccessFactory::createInMemory();
    WebPWriter writer(view, stream, "WEBP", options);
    writer.writeAll();
    // writeAll must leave the writer in DONE; a failure inside it throws before this check.
    EXPECT_EQ(writer.state(), WebPWriter::DONE);
    return contentOf(*stream);
}

// Grey (and alpha) samples as the RGB (RGBA) elements a reader gives back.
Bytes greyAsColour(const Bytes& grey, bool alpha)
{
    Bytes out;
    // With alpha the input holds grey, alpha pairs: {10, 200} becomes {10, 10, 10, 200}, and {10}
    // without alpha becomes {10, 10, 10}.
    for (std::size_t i = 0; i < grey.size(); i += alpha ? 2 : 1) {
        out.insert(out.end(), {grey[i], grey[i], grey[i]});
        if (alpha) out.push_back(grey[i + 1]);
    }
    return out;
}

double psnr(const Bytes& a, const Bytes& b)
{
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squared += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Peak signal-to-noise ratio in dB over all bytes, 10 log10(255² / mean squared error): a mean
    // squared error of 65.025 gives exactly 30 dB, and identical inputs give infinity.
    return 10 * std::log10(255.0 * 255.0 / (squared / double(a.size())));
}

// Entries written to the plug-in's logger while it lives, as "level: text" lines.
class LogCapture {
public:
    LogCapture() : m_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream))
    {
        // The logger is set up at INFO before the sink is added, so warnings reach it.
        PluginLogger::init(dravel::LogLevel::LOG_INFO);
        m_sink->set_pattern("%l: %v");
        // The sink is appended to the logger's own sinks; the destructor removes it again, so
        // captures of separate tests do not mix.
        PluginLogger::logger()->sinks().push_back(m_sink);
    }
    ~LogCapture()
    {
        auto& sinks = PluginLogger::logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    std::string text() const { return m_stream.str(); }

private:
    std::ostringstream m_stream;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> m_sink;
};

} // namespace

TEST(WebPWriter, LosslessRoundTripsAreExactThroughPathAndStream)
{
    TempDir dir;
    struct Case {
        const char* name;
        dravel::DataType type;
        dravel::ImageInterpretation interpretation;
        int components;
    };
    const std::vector<Case> cases = {
        {"RGB", dravel::DataTypeId::VEC3_UINT8, dravel::ImageInterpretation::RGB, 3},
        {"RGBA", dravel::DataTypeId::VEC4_UINT8, dravel::ImageInterpretation::RGB, 4},
        {"SRGB", dravel::DataTypeId::VEC3_UINT8, dravel::ImageInterpretation::SRGB, 3},
        {"grey", dravel::DataTypeId::UINT8, dravel::ImageInterpretation::GRAYSCALE, 1},
        {"grey + alpha", dravel::DataTypeId::VEC2_UINT8, dravel::ImageInterpretation::GRAYSCALE, 2},
        {"label", dravel::DataTypeId::UINT8, dravel::ImageInterpretation::LABEL, 1},
        {"unknown, one component", dravel::DataTypeId::UINT8, dravel::ImageInterpretation::UNKNOWN, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes samples = pattern(WIDTH, HEIGHT, c.components);
        // Two and four components carry alpha, one and three do not.
        const bool alpha = c.components % 2 == 0;
        const auto view = makeView({WIDTH, HEIGHT}, c.type, c.interpretation, alpha, samples);
        // Grey sources of one or two components come back as RGB or RGBA with the grey copied into
        // all three colour channels.
        const Bytes expected = c.components <= 2 ? greyAsColour(samples, alpha) : samples;

        // The same view is written to a memory stream and read back by the extractor, then written
        // to a file and decoded by dwebp.
        const Bytes fromStream = encode(view);
        EXPECT_EQ(readAll(*reopen(fromStream)), expected);

        WebPWriter writer(view, dir.file("out.webp"), "WEBP", NO_OPTIONS);
        writer.writeAll();
        const auto oracle = dwebpDecode(dir.file("out.webp"), dir.file("out.pam"));
        ASSERT_TRUE(oracle) << "dwebp cannot read the file";
        // dwebp's decode is RGBA, so the expected samples are widened with toRgba before
        // comparing.
        EXPECT_TRUE(toRgba(expected, alpha ? 4 : 3) == oracle->rgba);
    }
}

TEST(WebPWriter, BilevelViewsAreWrittenBlackAndWhite)
{
    // 0 is black and any other value white; alpha, and grey views of the same values, stay as they are.
    struct Case {
        const char* name;
        dravel::DataType type;
        dravel::ImageInterpretation interpretation;
        Bytes samples;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"bilevel", dravel::DataTypeId::UINT8, dravel::ImageInterpretation::BINARY, {0, 1, 1, 0, 1, 0}, {0, 255, 255, 0, 255, 0}},
        {"bilevel of other values", dravel::DataTypeId::UINT8, dravel::ImageInterpretation::BINARY, {0, 7, 200, 0, 255, 0},
         {0, 255, 255, 0, 255, 0}},
        {"bilevel + alpha", dravel::DataTypeId::VEC2_UINT8, dravel::ImageInterpretation::BINARY,
         {0, 9, 1, 200, 1, 1, 0, 255, 1, 90, 0, 3}, {0, 9, 255, 200, 255, 1, 0, 255, 255, 90, 0, 3}},
        {"grey", dravel::DataTypeId::UINT8, dravel::ImageInterpretation::GRAYSCALE, {0, 1, 1, 0, 1, 0}, {0, 1, 1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool alpha = c.type.elementCount() == 2;
        const auto view = makeView({3, 2}, c.type, c.interpretation, alpha, c.samples);
        // Bilevel samples other than 0 come back as 255, e.g. 7 and 200 both become white, while
        // alpha and grey views keep their values.
        EXPECT_EQ(readAll(*reopen(encode(view))), greyAsColour(c.expected, alpha));
    }
}

TEST(WebPWriter, LossyGradientStaysCloseToItsSource)
{
    const Bytes samples = gradient(64, 48);
    sorvex::OptionMap options;
    options.setBool("lossless", false);
    options.setFloat("quality", 80);
    const Bytes file = encode(rgbView(64, 48, 3, samples), options);
    // Bytes 12 to 15 hold the first chunk's tag; "VP8 " with a space is the lossy bitstream, so
    // the lossless default was overridden.
    EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 16), "VP8 ");
    // Above 30 dB means a mean squared error below 65.025 per sample.
    EXPECT_GT(psnr(readAll(*reopen(file)), samples), 30.0);
}

TEST(WebPWriter, ConvertsFullRangeYccToRgb)
{
    // Y, Cb, Cr of black, white, mid grey and red under the JFIF equations.
    const Bytes ycc = {0, 128, 128, 255, 128, 128, 128, 128, 128, 76, 85, 255};
    // Red follows from R = Y + 1.402 (Cr - 128) = 76 + 1.402 x 127 ≈ 254.05, giving 254; G and B
    // come out near 0.1 and -0.2 and end as 0.
    const Bytes rgb = {0, 0, 0, 255, 255, 255, 128, 128, 128, 254, 0, 0};
    const auto view = makeView({4, 1}, dravel::DataTypeId::VEC3_UINT8, dravel::ImageInterpretation::YCC, false, ycc);
    EXPECT_EQ(readAll(*reopen(encode(view))), rgb);
}

TEST(WebPWriter, AlphaFollowsTheComponentCountAndAWrongFlagIsLogged)
{
    LogCapture log;
    const Bytes rgba = pattern(WIDTH, HEIGHT, 4);
    // RGBA samples with the alpha flag off are still written with alpha, and a grey view flagged
    // with alpha is written as plain RGB.
    const auto unflagged = makeView({WIDTH, HEIGHT}, dravel::DataTypeId::VEC4_UINT8, dravel::ImageInterpretation::RGB, false, rgba);
    auto read = reopen(encode(unflagged));
    EXPECT_EQ(read->dataType(), dravel::DataTypeId::VEC4_UINT8);
    EXPECT_EQ(readAll(*read), rgba);
    const Bytes grey = pattern(WIDTH, HEIGHT, 1);
    const auto flagged = makeView({WIDTH, HEIGHT}, dravel::DataTypeId::UINT8, dravel::ImageInterpretation::GRAYSCALE, true, grey);
    read = reopen(encode(flagged));
    EXPECT_EQ(read->dataType(), dravel::DataTypeId::VEC3_UINT8);
    EXPECT_EQ(readAll(*read), greyAsColour(grey, false));
    // Each mismatch is logged as a warning naming the flag and the component count.
    EXPECT_NE(log.text().find("warning: The view's alpha flag is false but its 4 components say true; the components decide"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("warning: The view's alpha flag is true but its 1 components say false; the components decide"),
              std::string::npos);
}

TEST(WebPWriter, ColourUnderFullyTransparentPixelsIsNotKept)
{
    Bytes rgba = pattern(WIDTH, HEIGHT, 4);
    // Every other pixel gets alpha 0: a step of 8 bytes is 2 RGBA pixels.
    for (std::size_t i = 0; i < rgba.size(); i += 8) rgba[i + 3] = 0;
    const Bytes read = readAll(*reopen(encode(rgbView(WIDTH, HEIGHT, 4, rgba))));
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(read[i + 3], rgba[i + 3]);
        // Alpha must come back exactly; colour is compared only where alpha is not 0.
        if (rgba[i + 3] != 0) {
            EXPECT_TRUE(std::equal(rgba.begin() + long(i), rgba.begin() + long(i + 3), read.begin() + long(i)));
        }
    }
}

TEST(WebPWriter, RefusesViewsItCannotEncode)
{
    auto stream = dravel::StreamAccessFactory::createInMemory();
    struct Case {
        const char* name;
        dravel::DataType type;
        dravel::ImageInterpretation interpretation;
        std::string message;
    };
    using I = dravel::ImageInterpretation;
    const std::vector<Case> unsupported = {
        {"16 bits", dravel::DataTypeId::VEC3_UINT16, I::RGB, "Unsupported data type VEC3_UINT16"},
        {"signed", dravel::DataTypeId::INT8, I::GRAYSCALE, "Unsupported data type INT8"},
        {"float", dravel::DataTypeId::VEC3_FLOAT, I::RGB, "Unsupported data type VEC3_FLOAT"},
        {"5 components", dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 5, 8), I::MULTISPECTRAL,
         "Unsupported data type " + dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 5, 8).toString()},
        {"4 bits", dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 1, 4), I::GRAYSCALE,
         "Unsupported data type " + dravel::DataType(dravel::PrimitiveTypeId::UNSIGNED_INTEGER, 1, 4).toString()},
        {"CMYK", dravel::DataTypeId::VEC4_UINT8, I::CMYK,
         "Unsupported data type VEC4_UINT8: only RGB, SRGB and YCC images may have 3 or 4 components"},
        {"RGB of 2 components", dravel::DataTypeId::VEC2_UINT8, I::RGB,
         "Unsupported data type VEC2_UINT8: RGB, SRGB and YCC images have 3 components, 4 with alpha"},
    };
    // Each unsupported type or interpretation is refused at construction with UnsupportedFormat
    // and its own message.
    for (const auto& c : unsupported) {
        const auto view = makeView({4, 4}, c.type, c.interpretation, false);
        EXPECT_EQ(errorOf<sorvex::UnsupportedFormat>([&] { WebPWriter(view, stream, "WEBP", NO_OPTIONS); }), c.message) << c.name;
    }
    // Three and four components under UNKNOWN are refused, though a one-component UNKNOWN view is
    // written in the round-trip test.
    for (const auto& type : {dravel::DataTypeId::VEC3_UINT8, dravel::DataTypeId::VEC4_UINT8}) {
        const auto view = makeView({4, 4}, type, I::UNKNOWN, false);
        EXPECT_EQ(errorOf([&] { WebPWriter(view, stream, "WEBP", NO_OPTIONS); }), "Cannot determine colorspace to apply");
    }
    // The stream is refused before the view is looked at.
    auto readOnly = std::make_shared<TestStream>(dravel::StreamAccessFactory::createInMemory());
    readOnly->without = dravel::StreamAccessCapability::WRITE;
    // With a null view and a stream without WRITE, the stream's refusal is the one reported.
    EXPECT_EQ(errorOf<dravel::InvalidArgument>([&] { WebPWriter(nullptr, readOnly, "WEBP", NO_OPTIONS); }),
              "output stream must support WRITE capability");
    // None of the refused constructions wrote to the shared stream.
    EXPECT_EQ(stream->tell(), 0U);
}

TEST(WebPWriter, RefusesSizesBeyondTheEncodersLimitBeforeReadingAnything)
{
    const uint8_t grey = 7;
    // 16384 on either side, a huge square, and a width of 2^32 + 1 must all fail; the last would
    // become 1 if cut to 32 bits, so the size must not be truncated.
    for (const auto& shape : {dravel::VectorXu64{16384, 1}, dravel::VectorXu64{1, 16384}, dravel::VectorXu64{100000, 100000},
                              dravel::VectorXu64{(uint64_t(1) << 32) + 1, 2}}) {
        auto view = dravel::ImageViewFactory::uniform(shape, dravel::DataTypeId::UINT8, &grey);
        auto stream = dravel::StreamAccessFactory::createInMemory();
        WebPWriter writer(view, stream, "WEBP", NO_OPTIONS);
        writer.writeInit();
        // The size is refused in writeData, after the header step, and the state stays
        // HEADER_WRITTEN.
        EXPECT_EQ(errorOf([&] { writer.writeData(); }), "Error occured during encoding: 'picture has invalid width/height'");
        EXPECT_EQ(writer.state(), WebPWriter::HEADER_WRITTEN);
    }
    // A width of 16383, one below the refused 16384, is accepted.
    auto edge = dravel::ImageViewFactory::uniform({16383, 2}, dravel::DataTypeId::UINT8, &grey);
    EXPECT_FALSE(encode(edge).empty());
}

TEST(WebPWriter, OptionsAreCheckedWithTheirMessages)
{
    auto stream = dravel::StreamAccessFactory::createInMemory();
    const auto view = rgbView(2, 2, 3, pattern(2, 2, 3));
    WebPWriter defaults(view, stream, "WEBP", NO_OPTIONS);
    EXPECT_EQ(defaults.config().lossless, 1);
    EXPECT_EQ(defaults.config().quality, 60.0f);
    EXPECT_EQ(defaults.config().method, 3);
    EXPECT_EQ(defaults.config().alpha_compression, 1);
    EXPECT_EQ(defaults.config().alpha_quality, 100);
    EXPECT_EQ(defaults.config().exact, 0);
    EXPECT_EQ(defaults.config().thread_level, 0);

    const std::string quality =
        "Quality should be between 0 (lossy: smallest, lossless: fastest) and 100 (lossy: largest, lossless: slowest/best)";
    const std::string method = "Method should be between 0 (fast) and 6 (slower-better)";
    const std::string alpha = "Alpha quality should be between 0 (smallest size) and 100 (lossless)";
    struct Case {
        const char* key;
        double value;
        std::string message; // "" when accepted
    };
    // Each value is tried at construction and again through setOption on a writer built without
    // options; both must give the same message, or "no error" when accepted. Bounds are inclusive:
    // 0 and 100 pass, 100.5 and -0.1 fail, and NaN and infinity fail for quality.
    const std::vector<Case> cases = {
        {"quality", 100, ""}, {"quality", 0, ""}, {"quality", 100.5, quality}, {"quality", -0.1, quality},
        {"quality", std::nan(""), quality}, {"quality", std::numeric_limits<double>::infinity(), quality},
        {"method", 6, ""}, {"method", 0, ""}, {"method", 7, method}, {"method", -1, method},
        {"alpha_quality", 100, ""}, {"alpha_quality", 0, ""}, {"alpha_quality", 101, alpha}, {"alpha_quality", -1, alpha},
        {"lossless", 0, ""}, {"alpha_compression", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " = " << c.value);
        sorvex::OptionMap options;
        // quality is given as a floating value, every other key as an integer.
        const bool integer = std::string(c.key) != "quality";
        if (integer)
            options.setInt(c.key, int64_t(c.value));
        else
            options.setFloat(c.key, c.value);
        const std::string atOpen = errorOf([&] { WebPWriter(view, stream, "WEBP", options); });
        EXPECT_EQ(atOpen, c.message.empty() ? "no error" : c.message);
        WebPWriter writer(view, stream, "WEBP", NO_OPTIONS);
        const auto value = integer ? dravel::VariantDataValueFactory::create(int64_t(c.value))
                                   : dravel::VariantDataValueFactory::create(c.value);
        EXPECT_EQ(errorOf([&] { writer.setOption(c.key, value); }), atOpen);
    }
    sorvex::OptionMap options;
    options.setBool("lossless", false);
    options.setInt("method", 5);
    // An unknown key in the options does not refuse the writer, but setOption refuses one, and
    // keys are case-sensitive, so "Quality" is unknown.
    options.setString("compression", "ignored");
    WebPWriter configured(view, stream, "WEBP", options);
    EXPECT_EQ(configured.config().lossless, 0);
    EXPECT_EQ(configured.config().method, 5);
    EXPECT_EQ(errorOf([&] { configured.setOption("Quality", dravel::VariantDataValueFactory::create(50.0)); }),
              "Unknown option parameter. Impossible to set option");
    // Once the header is written, options can no longer change.
    configured.writeInit();
    EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { configured.setOption("lossless", dravel::VariantDataValueFactory::create(true)); }),
              "Calling setOption whereas header has already been written.");
}

TEST(WebPWriter, OptionsItDoesNotUseAreNamedInOneWarning)
{
    const auto view = rgbView(2, 2, 3, pattern(2, 2, 3));
    const std::string warning = "warning: options not used by the WebP writer: ";
    struct Case {
        std::vector<std::pair<std::string, std::string>> given;
        std::string unused; // "" when every key is the writer's
    };
    const std::vector<Case> cases = {
        {{{"compression", "lzw"}}, "compression"},
        {{{"Quality", "50"}, {"lossless", "false"}, {"colour", "blue"}}, "Quality, colour"},
        {{{"lossless", "true"}, {"quality", "50"}, {"method", "4"}, {"alpha_compression", "false"}, {"alpha_quality", "10"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unused);
        LogCapture log;
        sorvex::OptionMap options;
        // Options are given as text; keys the writer does not use are gathered into a single
        // warning.
        for (const auto& [key, text] : c.given) options.setFromText(key, text);
        WebPWriter writer(view, dravel::StreamAccessFactory::createInMemory(), "WEBP", options);
        const std::string text = log.text();
        if (c.unused.empty()) {
            // With only the writer's own keys, no such warning is logged.
            EXPECT_EQ(text.find(warning), std::string::npos) << text;
        } else {
            const auto at = text.find(warning + c.unused + "\n");
            EXPECT_NE(at, std::string::npos) << text;
            // A second search from just past the first hit makes sure the warning appears only
            // once.
            EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << text;
        }
    }
}

TEST(WebPWriter, StepsOutOfOrderAreRefused)
{
    LogCapture log;
    const auto view = rgbView(2, 2, 3, pattern(2, 2, 3));
    {
        WebPWriter writer(view, dravel::StreamAccessFactory::createInMemory(), "WEBP", NO_OPTIONS);
        // writeData before writeInit is refused without changing the state.
        EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeData(); }), "Writing data whereas header has not been written yet.");
        writer.writeInit();
        EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeInit(); }),
                  "Calling writeInit() whereas header has already been written.");
        // A refused finish lets go of the output: data can no longer be written.
        EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeFinish(); }),
                  "Finishing file whereas data have not been written yet.");
        EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeData(); }),
                  "Writing data whereas the output was released by writeFinish.");
        // None of the refusals moved the state past HEADER_WRITTEN.
        EXPECT_EQ(writer.state(), WebPWriter::HEADER_WRITTEN);
    }
    // A writer destroyed before DONE logs this warning.
    EXPECT_NE(log.text().find("warning: WebPWriter not in DONE state, but will be destroyed"), std::string::npos);
    const auto before = log.text().size();
    {
        WebPWriter writer(view, dravel::StreamAccessFactory::createInMemory(), "WEBP", NO_OPTIONS);
        writer.writeAll();
        // writeAll on a finished writer fails at its first step, writeInit.
        EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeAll(); }),
                  "Calling writeInit() whereas header has already been written.");
        EXPECT_EQ(writer.name(), "WebPPlugin");
        EXPECT_EQ(writer.version(), "2.2.0");
    }
    EXPECT_EQ(log.text().size(), before) << "a finished writer is destroyed silently";
}

TEST(WebPWriter, AStreamThatTakesFewerBytesFailsTheEncoding)
{
    auto shortWriting = std::make_shared<TestStream>(dravel::StreamAccessFactory::createInMemory());
    // Each write takes at most 10 bytes, so the encoder's first flush comes up short and the
    // encode fails.
    shortWriting->maxWrite = 10;
    WebPWriter writer(rgbView(WIDTH, HEIGHT, 3, pattern(WIDTH, HEIGHT, 3)), shortWriting, "WEBP", NO_OPTIONS);
    writer.writeInit();
    EXPECT_EQ(errorOf([&] { writer.writeData(); }), "Error occured during encoding: 'error while flushing bytes'");
    EXPECT_EQ(writer.state(), WebPWriter::HEADER_WRITTEN);
    // A second attempt, once the stream takes everything, encodes the same view again.
    shortWriting->maxWrite = UINT64_MAX;
    // After rewinding, a retried writeData encodes the view in full; the result is read from the
    // inner stream the test stream wraps.
    shortWriting->seek(0, dravel::SeekOrigin::BEGIN);
    writer.writeData();
    writer.writeFinish();
    EXPECT_EQ(readAll(*reopen(contentOf(*shortWriting->inner()))), pattern(WIDTH, HEIGHT, 3));
}

TEST(WebPWriter, AnEncodeAfterAFailedOneStartsWhereTheWriterStarted)
{
    const Bytes prior = {'p', 'r', 'i', 'o', 'r'};
    struct Case {
        const char* name;
        dravel::StreamAccessCapabilitySet without;
        std::string retryError;
    };
    const Case cases[] = {
        {"seekable", {}, "no error"},
        {"not seekable", dravel::StreamAccessCapability::SEEK,
         "Cannot encode again: the failed encode wrote into a stream that cannot seek back to where the writer started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = std::make_shared<TestStream>(dravel::StreamAccessFactory::createInMemory());
        // The 5 bytes written before the writer exists mark where it starts.
        stream->write(prior.size(), prior.data());
        stream->without = c.without;
        // Three bytes a write: the first one short.
        stream->maxWrite = 3;
        WebPWriter writer(rgbView(WIDTH, HEIGHT, 3, pattern(WIDTH, HEIGHT, 3)), stream, "WEBP", NO_OPTIONS);
        writer.writeInit();
        EXPECT_EQ(errorOf([&] { writer.writeData(); }), "Error occured during encoding: 'error while flushing bytes'");
        stream->maxWrite = UINT64_MAX;
        // On a seekable stream the retry seeks back to offset 5 and succeeds; without SEEK it is
        // refused, and finishing is then refused as well.
        EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeData(); }), c.retryError);
        if (c.retryError != "no error") {
            EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeFinish(); }), "Finishing file whereas data have not been written yet.");
            continue;
        }
        writer.writeFinish();
        const Bytes content = contentOf(*stream->inner());
        ASSERT_GT(content.size(), prior.size());
        // The 5 prior bytes survive, and the WebP file follows right after them.
        EXPECT_EQ(Bytes(content.begin(), content.begin() + long(prior.size())), prior);
        EXPECT_EQ(readAll(*reopen(Bytes(content.begin() + long(prior.size()), content.end()))), pattern(WIDTH, HEIGHT, 3));
    }
}

TEST(WebPWriter, AFinishAfterAFailedOneGivesItsReason)
{
    TempDir dir;
    const std::string target = dir.file("out.webp");
    WebPWriter writer(rgbView(WIDTH, HEIGHT, 3, pattern(WIDTH, HEIGHT, 3)), target, "WEBP", NO_OPTIONS);
    writer.writeInit();
    writer.writeData();
    // A directory made at the target after the data is written makes the final replace fail.
    fs::create_directory(target);
    const std::string reason = "Cannot replace '" + target + "': Is a directory";
    EXPECT_EQ(errorOf([&] { writer.writeFinish(); }), reason);
    EXPECT_EQ(errorOf<sorvex::EncodingError>([&] { writer.writeFinish(); }),
              "Cannot complete the file: the earlier writeFinish failed: " + reason);
    EXPECT_TRUE(fs::is_directory(target));
    // The directory is the only entry left, so no partial output remains beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WebPWriter, AFileIsReplacedOnlyByACompleteWrite)
{
    TempDir dir;
    const std::string target = dir.file("kept.webp");
    writeFile(target, Bytes{'o', 'l', 'd'});
    const auto onlyTarget = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        // True only when kept.webp is the sole entry of the folder, so no half-written file is
        // left.
        return names == std::vector<std::string>{"kept.webp"};
    };
    // Refused view, refused option, too large a view, early finish, destruction before the end.
    const auto cmyk = makeView({4, 4}, dravel::DataTypeId::VEC4_UINT8, dravel::ImageInterpretation::CMYK, false);
    EXPECT_NE(errorOf([&] { WebPWriter(cmyk, target, "WEBP", NO_OPTIONS); }), "no error");
    sorvex::OptionMap badMethod;
    badMethod.setInt("method", 9);
    const auto view = rgbView(WIDTH, HEIGHT, 3, pattern(WIDTH, HEIGHT, 3));
    EXPECT_NE(errorOf([&] { WebPWriter(view, target, "WEBP", badMethod); }), "no error");
    const uint8_t grey = 1;
    {
        // 20000 is above the 16383 the encoder accepts, so writeAll fails in writeData.
        WebPWriter tooWide(dravel::ImageViewFactory::uniform({20000, 2}, dravel::DataTypeId::UINT8, &grey), target, "WEBP", NO_OPTIONS);
        EXPECT_NE(errorOf([&] { tooWide.writeAll(); }), "no error");
        WebPWriter early(view, target, "WEBP", NO_OPTIONS);
        early.writeInit();
        EXPECT_NE(errorOf([&] { early.writeFinish(); }), "no error");
        // Destroyed at the end of the block after writeData but before writeFinish.
        WebPWriter unfinished(view, target, "WEBP", NO_OPTIONS);
        unfinished.writeInit();
        unfinished.writeData();
    }
    // After all five failures, the old 3-byte content is still there and no other file exists.
    EXPECT_EQ(readFile(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_TRUE(onlyTarget());

    WebPWriter writer(view, target, "WEBP", NO_OPTIONS);
    writer.writeAll();
    // A complete write replaces the target, which then reads back as the written pattern and is
    // still the only entry.
    EXPECT_EQ(readAll(*std::make_shared<WebPExtractor>(target, "WEBP", NO_OPTIONS)), pattern(WIDTH, HEIGHT, 3));
    EXPECT_TRUE(onlyTarget());
}
