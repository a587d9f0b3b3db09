// Tests of TiffHandle over the corpus: every file opens or fails cleanly; flavours and EXIF of known files.
#include "TiffFieldReader.h"
#include "TiffHandle.h"
#include "TiffTagRegistry.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <boost/property_tree/xml_parser.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const std::filesystem::path CORPUS = SORVEX_CORPUS_DIR;

// Expands to a bare if statement, so GTEST_SKIP returns from the calling test when the directory
// is missing.
#define REQUIRE_CORPUS()                                                                                   \
    if (!std::filesystem::is_directory(CORPUS))                                                            \
    GTEST_SKIP() << "Third-party corpus not found at " << CORPUS << " (set SORVEX_CORPUS_DIR)"

// Reads every custom field of the current directory, as the frame reader does.
void readEveryField(const std::shared_ptr<TiffHandle>& handle)
{
    // Every libtiff call goes through handle->call, which hands the lambda the open TIFF*.
    const int count = handle->call([](TIFF* tif) { return TIFFGetTagListCount(tif); });
    for (int i = 0; i < count; ++i) {
        const uint32_t code = handle->call([i](TIFF* tif) { return TIFFGetTagListEntry(tif, i); });
        // TIFF_ANY matches the code whatever its type; a code libtiff does not know gives null and
        // is skipped.
        const TIFFField* field = handle->call([code](TIFF* tif) { return TIFFFindField(tif, code, TIFF_ANY); });
        if (!field)
            continue;
        // Named fields the registry knows are read through their registered tag; anonymous or
        // unregistered ones through the generic TiffFieldReader.
        if (!TIFFFieldIsAnonymous(field) && TiffTagRegistry::instance().has(code))
            TiffTagRegistry::instance().tag(code).read(handle);
        else
            handle->call([field](TIFF* tif) { return TiffFieldReader::get(tif, field); });
    }
}

} // namespace

TEST(TiffHandleCorpus, everyFileOpensOrFailsCleanly)
{
    REQUIRE_CORPUS();
    int opened = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(CORPUS)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".tif" && extension != ".tiff"))
            continue;
        SCOPED_TRACE(entry.path().string());
        try {
            auto handle = std::make_shared<TiffHandle>(
                dravel::StreamAccessFactory::openFileRead(entry.path().string()), "r");
            // The results are discarded; what is checked is only that these probes do not crash or
            // throw anything other than dravel::Error.
            handle->isZelvar();
            // A malformed XML description is swallowed, so such a file still goes on to have its
            // fields read and counts as opened.
            try {
                handle->isOme();
            } catch (const boost::property_tree::xml_parser_error&) {
            }
            readEveryField(handle);
            ++opened;
        } catch (const dravel::Error&) {
            // A damaged file is refused with an error, never a crash.
        }
    }
    // More than 100 files must open, so a wrong or nearly empty corpus cannot pass by opening
    // nothing.
    EXPECT_GT(opened, 100);
}

TEST(TiffHandleCorpus, flavoursAndExifOfKnownFiles)
{
    REQUIRE_CORPUS();
    auto ome = std::make_shared<TiffHandle>((CORPUS / "ome/ome-model/2010-06/18x24y5z5t2c8b-text.ome.tiff").string(), "r");
    EXPECT_EQ(ome->isZelvar(), TiffHandle::NOT_ZELVAR);
    EXPECT_TRUE(ome->isOme());

    auto camera = std::make_shared<TiffHandle>((CORPUS / "libtiffpic/dscf0013.tif").string(), "r");
    EXPECT_FALSE(camera->isOme());
    uint64_t offset = 0;
    // TIFFGetField gives 1 only when the directory has an EXIF offset, stored in `offset`.
    ASSERT_EQ(camera->call([&](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_EXIFIFD, &offset); }), 1);
    ASSERT_TRUE(camera->readExifDirectory(offset));
    const auto version = TiffTagRegistry::instance().tag("ExifVersion").read(camera);
    ASSERT_TRUE(version);
    // ExifVersion is four characters, its first two "02".
    EXPECT_EQ(version->text().size(), 4u);
    EXPECT_EQ(version->text().substr(0, 2), "02");
    readEveryField(camera);
}
