// The hostile TIFF files found by fuzzing (XML nesting, OME plane amplification) as regression
// cases: each ends with a clear dravel::Error or a correct read.

#include "TiffSelector.h"
#include "extractor_LogCapture.h"

#include <dravel/Error.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path FINDINGS = std::filesystem::path(SORVEX_CORPUS_DIR) / "fuzz-findings";

struct Finding {
    const char* file;
    // Start of the error expected; empty when the file must open and read.
    std::string error;
};

} // namespace

TEST(XmlFuzzFindings, EndWithAnErrorOrACorrectRead)
{
    if (!std::filesystem::is_directory(FINDINGS))
        GTEST_SKIP() << "fuzz findings not found at " << FINDINGS << " (set SORVEX_CORPUS_DIR)";
    linkedPluginLogger();
    const Finding findings[] = {
        // Neither description nor tag is read as XML within the limits: ordinary TIFF files.
        {"xml-nesting-bypass-stack-overflow.tif", ""},
        {"xml-nesting-bypass-stack-overflow-tag34683.tif", ""},
        {"ome-planes-memory-amplification.tif", "Error in OME XML: the data set declares and assigns more than 4194304 planes"},
        {"ome-tiffdata-assign-timeout.tif", "Error in OME XML: the data set declares and assigns more than 4194304 planes"},
    };
    for (const auto& finding : findings) {
        const auto path = (FINDINGS / finding.file).string();
        SCOPED_TRACE(path);
        try {
            const auto view = TiffSelector::select(path, "TIFF", sorvex::OptionMap());
            auto image = std::dynamic_pointer_cast<dravel::ImageView>(view);
            ASSERT_NE(image, nullptr);
            std::vector<uint8_t> pixels(image->shape().product() * static_cast<uint64_t>(image->dataType().byteCount()));
            image->readRegion(dravel::RegionXu64::createFullRegion(image->shape()), pixels.data());
            EXPECT_TRUE(finding.error.empty()) << "opened and read";
        } catch (const dravel::Error& error) {
            EXPECT_FALSE(finding.error.empty()) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(finding.error, 0), 0u) << error.what();
        }
    }
}
