// WebPWriter picture preparation: the view's samples as packed RGB or RGBA, imported as ARGB.
#include "WebPWriter.h"

#include <dravel/Error.h>
#include <dravel/Properties.h>
#include <dravel/Region.h>

#include <algorithm>
#include <cmath>

namespace {

// The view's elements, densely packed.
std::vector<uint8_t> readAll(dravel::ImageView& view)
{
    const auto full = dravel::RegionXu64::createFullRegion(view.shape());
    std::vector<uint8_t> samples(full.elementCount() * static_cast<uint64_t>(view.dataType().byteCount()));
    view.readRegion(full, samples.data());
    return samples;
}

// Bilevel values (0 black, anything else white) as the grey levels 0 and 255; alpha stays.
void binaryToGrey(std::vector<uint8_t>& samples, std::size_t step)
{
    for (std::size_t i = 0; i < samples.size(); i += step) samples[i] = samples[i] != 0 ? 255 : 0;
}

uint8_t clampToByte(double value)
{
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

void WebPWriter::initializeRGB()
{
    // RGB and RGBA elements are the packed layout the encoder imports: an in-memory view is
    // imported from its own buffer.
    const auto full = dravel::RegionXu64::createFullRegion(m_currentView->shape());
    const auto* buffer = static_cast<const uint8_t*>(m_currentView->bufferReadOnly());
    if (buffer && m_currentView->bufferSize() == full.elementCount() * uint64_t(m_currentView->dataType().byteCount())) {
        importSamples(buffer);
        return;
    }
    m_samples = readAll(*m_currentView);
    importSamples(m_samples.data());
}

void WebPWriter::initializeYCC()
{
    // Full-range BT.601 (JFIF) Y'CbCr to R'G'B', in place; alpha stays.
    m_samples = readAll(*m_currentView);
    const std::size_t step = m_alpha ? 4 : 3;
    for (std::size_t i = 0; i + 2 < m_samples.size(); i += step) {
        const double y = m_samples[i];
        const double cb = m_samples[i + 1] - 128.0;
        const double cr = m_samples[i + 2] - 128.0;
        m_samples[i] = clampToByte(y + 1.402 * cr);
        m_samples[i + 1] = clampToByte(y - 0.344136 * cb - 0.714136 * cr);
        m_samples[i + 2] = clampToByte(y + 1.772 * cb);
    }
    importSamples(m_samples.data());
}

void WebPWriter::initializeGrayscale()
{
    // The grey level becomes R = G = B, so that a lossless file keeps it exactly.
    std::vector<uint8_t> grey = readAll(*m_currentView);
    const auto properties = m_currentView->properties();
    if (properties && properties->imageInfo().interpretation() == dravel::ImageInterpretation::BINARY)
        binaryToGrey(grey, m_alpha ? 2 : 1);
    const std::size_t sourceStep = m_alpha ? 2 : 1;
    const std::size_t step = m_alpha ? 4 : 3;
    const std::size_t count = grey.size() / sourceStep;
    m_samples.resize(count * step);
    for (std::size_t i = 0; i < count; ++i) {
        uint8_t* out = &m_samples[i * step];
        out[0] = out[1] = out[2] = grey[i * sourceStep];
        if (m_alpha) out[3] = grey[i * sourceStep + 1];
    }
    importSamples(m_samples.data());
}

void WebPWriter::importSamples(const uint8_t* samples)
{
    // ARGB for the lossless encoder; the lossy one gets libwebp's own RGB to YUV conversion.
    m_picture.use_argb = m_config.lossless;
    const int width = m_picture.width;
    const bool imported = m_alpha ? WebPPictureImportRGBA(&m_picture, samples, width * 4) != 0
                                  : WebPPictureImportRGB(&m_picture, samples, width * 3) != 0;
    // The picture holds its own copy from here on.
    std::vector<uint8_t>().swap(m_samples);
    if (!imported) throw encodingError(VP8_ENC_ERROR_OUT_OF_MEMORY);
}
