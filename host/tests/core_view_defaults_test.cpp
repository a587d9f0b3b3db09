// Tests of the view interfaces' defaults: downcasts, extension lookups, refusals, look-up tables.
#include <dravel/Error.h>
#include <dravel/Extensions.h>
#include <dravel/View.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// A minimal origin extension with fixed answers. The tests also register it under a foreign id,
// where it has the wrong class.
class Origin : public dravel::ViewOriginExtension {
public:
    uint64_t uid() const override { return 7; }
    std::size_t parentCount() const override { return 0; }
    std::shared_ptr<dravel::ViewOriginExtension> parent(std::size_t) const override { return nullptr; }
    dravel::ViewDataOrigin dataOrigin() const override { return dravel::ViewDataOrigin::GENERATED; }
    std::string displayName() const override { return "test"; }
};

// A view that answers only the pure operations; it records the region that read() forwards.
class BareImage : public dravel::ImageView {
public:
    // Extensions keyed by id. The lookup throws Error for an id that was never registered.
    std::map<std::size_t, std::shared_ptr<dravel::Extension>> extensions;
    dravel::RegionXu64 lastRegion;
    dravel::VectorXu64 imageShape{4, 3};
    // The properties describe UINT16 while dataType() reports VEC3_UINT16; indexer() uses the
    // latter, giving an element size of 3 × 2 = 6 bytes.
    std::shared_ptr<const dravel::ImageProperties> props = dravel::ImageProperties::fromDataType(dravel::DataTypeId::UINT16);

    std::shared_ptr<dravel::Extension> extension(std::size_t id) override
    {
        auto found = extensions.find(id);
        if (found == extensions.end()) throw dravel::Error("Extension " + std::to_string(id) + " not found");
        return found->second;
    }
    // READ only, so the default write and reshape operations refuse.
    dravel::ImageCapabilitySet capabilities() const override { return dravel::ImageCapability::READ; }
    const dravel::VectorXu64& shape() const override { return imageShape; }
    dravel::DataType dataType() const override { return dravel::DataTypeId::VEC3_UINT16; }
    std::shared_ptr<const dravel::ImageProperties> properties() const override { return props; }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return nullptr; }
    void readRegion(const dravel::RegionXu64& region, void*) override { lastRegion = region; }
};

// Answers only the pure operations, so every frame operation falls back to its default.
class BareCollection : public dravel::MultiImageView {
public:
    std::shared_ptr<dravel::Extension> extension(std::size_t) override { throw dravel::Error("none"); }
    dravel::MultiImageCapabilitySet capabilities() const override { return dravel::MultiImageCapability::READ; }
    std::shared_ptr<const dravel::MetadataNode> metadata() const override { return nullptr; }
};

class Lut : public dravel::LutExtension {
public:
    dravel::LookUpTable table;
    // Returns the object's own table rather than a copy.
    dravel::LookUpTable& lut() override { return table; }
};

} // namespace

TEST(CoreViewDefaults, ProvidersAndCasts)
{
    EXPECT_FALSE(dravel::ImageViewProvider::isImage(nullptr));
    EXPECT_FALSE(dravel::MultiImageViewProvider::isMultiImage(nullptr));

    std::shared_ptr<dravel::View> image = std::make_shared<BareImage>();
    EXPECT_TRUE(dravel::ImageViewProvider::isImage(image));
    EXPECT_EQ(dravel::ImageViewProvider::toImage(image).get(), image.get());
    // toMultiImage on an image gives null and leaves the use count unchanged, so it does not keep
    // an extra reference.
    const long before = image.use_count();
    EXPECT_EQ(dravel::MultiImageViewProvider::toMultiImage(image), nullptr);
    EXPECT_EQ(image.use_count(), before);

    std::shared_ptr<dravel::View> collection = std::make_shared<BareCollection>();
    EXPECT_TRUE(dravel::MultiImageViewProvider::isMultiImage(collection));
    EXPECT_FALSE(dravel::ImageViewProvider::isImage(collection));

    // cast gives null for an extension of another class, and for null.
    EXPECT_EQ(dravel::LutExtension::cast(std::make_shared<Origin>()), nullptr);
    EXPECT_EQ(dravel::LutExtension::cast(nullptr), nullptr);
    EXPECT_NE(dravel::LutExtension::cast(std::make_shared<Lut>()), nullptr);
}

TEST(CoreViewDefaults, ExtensionLookUps)
{
    auto image = std::make_shared<BareImage>();
    std::shared_ptr<dravel::ImageView> asImage = image; // callers use the typed form through the interface
    // The typed getters throw while nothing is registered under their ids.
    EXPECT_THROW(image->viewOrigin(), dravel::Error);
    EXPECT_THROW(image->tilingInfo(), dravel::Error);
    EXPECT_THROW(asImage->extension<dravel::LutExtension>(), dravel::Error);

    auto origin = std::make_shared<Origin>();
    image->extensions[dravel::ViewOriginExtension::EXTENSION_ID] = origin;
    EXPECT_EQ(image->viewOrigin(), origin);

    // An extension of the wrong class under an id is not mistaken for the wanted one.
    image->extensions[dravel::TilingInfoExtension::EXTENSION_ID] = origin;
    EXPECT_THROW(image->tilingInfo(), dravel::Error);

    auto lut = std::make_shared<Lut>();
    image->extensions[dravel::LutExtension::EXTENSION_ID] = lut;
    EXPECT_EQ(asImage->extension<dravel::LutExtension>(), lut);
}

TEST(CoreViewDefaults, ImageAndCollectionDefaults)
{
    BareImage image;
    char sink[6];
    // A one-point read forwards to readRegion with the point as origin and a size of 1 in each
    // axis.
    image.read({2, 1}, sink);
    EXPECT_EQ(image.lastRegion, dravel::RegionXu64({2, 1}, {1, 1}));

    const dravel::Indexer indexer = image.indexer();
    EXPECT_EQ(indexer.shape(), image.shape());
    // 6 bytes per element from VEC3_UINT16.
    EXPECT_EQ(indexer.elementSize(), 6u);
    EXPECT_EQ(image.dimensionCount(), 2u);
    EXPECT_EQ(image.spatialUnit(), "");
    // With no properties, spatialUnit still gives "" instead of throwing.
    image.props = nullptr;
    EXPECT_EQ(image.spatialUnit(), "");

    // The default write, reshape and metadata setter throw, and the buffer accessors report null
    // and 0.
    EXPECT_THROW(image.write({0, 0}, sink), dravel::Error);
    EXPECT_THROW(image.writeRegion(dravel::RegionXu64({0, 0}, {1, 1}), sink), dravel::Error);
    EXPECT_THROW(image.reshape({1}, dravel::DataTypeId::UINT8), dravel::Error);
    EXPECT_THROW(image.setMetadata(nullptr), dravel::Error);
    EXPECT_EQ(image.buffer(), nullptr);
    EXPECT_EQ(image.bufferReadOnly(), nullptr);
    EXPECT_EQ(image.bufferSize(), 0u);

    BareCollection collection;
    // A collection with no frames by default: frame(0) and any change to the frames throw.
    EXPECT_EQ(collection.frameCount(), 0u);
    EXPECT_THROW(collection.frame(0), dravel::Error);
    EXPECT_THROW(collection.addFrame(nullptr), dravel::Error);
    EXPECT_THROW(collection.removeFrame(0), dravel::Error);
}

TEST(CoreViewDefaults, LookUpTableCopiesItsEntries)
{
    uint16_t entries[6] = {1, 2, 3, 4, 5, 6};
    // 2 entries of a 3-element uint16 type use 6 values. The table copies them, so changing
    // entries[0] afterwards does not reach it.
    const dravel::LookUpTable table(dravel::DataTypeId::VEC3_UINT16, 2, entries);
    entries[0] = 99;
    EXPECT_EQ(table.count(), 2u);
    EXPECT_EQ(table.dtype(), dravel::DataType(dravel::DataTypeId::VEC3_UINT16));
    EXPECT_EQ(static_cast<const uint16_t*>(table.buffer())[0], 1);
    EXPECT_EQ(static_cast<const uint16_t*>(table.buffer())[5], 6);
    // A null source for 4 entries is refused with InvalidArgument.
    EXPECT_THROW(dravel::LookUpTable(dravel::DataTypeId::UINT8, 4, nullptr), dravel::InvalidArgument);
}
