// TiffTag: one named tag with its typed read and write functions.
#pragma once

#include <dravel/VariantDataValue.h>

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TiffHandle;

// Reads a tag from the handle's current directory; empty when the directory holds no value.
using TagReadFunction =
    std::function<std::shared_ptr<dravel::VariantDataValue>(const std::shared_ptr<TiffHandle>&, int)>;
// Sets a tag in the handle's current directory; dravel::Error when the value does not fit the tag.
using TagWriteFunction = std::function<void(const std::shared_ptr<TiffHandle>&, uint32_t,
                                            const std::shared_ptr<dravel::VariantDataValue>&)>;

// Whether libtiff's definition of the tag hands its value over the way the read function takes it.
using TagDefinitionCheck = std::function<bool(const TIFFField*)>;

// One named tag with its typed read and write functions.
class TiffTag {
public:
    // Without `readsDefinition`, every definition is taken to fit.
    TiffTag(uint32_t code, const std::string& name, const TagReadFunction& read, const TagWriteFunction& write,
            const TagDefinitionCheck& readsDefinition = {});
    TiffTag(const TiffTag&) = default;
    TiffTag& operator=(const TiffTag&) = default;
    ~TiffTag() = default;

    uint32_t code() const { return m_code; }
    const std::string& name() const { return m_name; }

    std::shared_ptr<dravel::VariantDataValue> read(const std::shared_ptr<TiffHandle>& handle) const;
    // Whether read() can take the value of a field with libtiff's definition `field`.
    bool readsDefinition(const TIFFField* field) const;
    void write(const std::shared_ptr<TiffHandle>& handle, const std::shared_ptr<dravel::VariantDataValue>& value) const;

private:
    uint32_t m_code;
    std::string m_name;
    TagReadFunction m_read;
    TagWriteFunction m_write;
    TagDefinitionCheck m_readsDefinition;
};
