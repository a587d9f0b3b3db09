// Writer: the interface of a format writer opened on a view.
#pragma once

#include <dravel/Export.h>
#include <dravel/VariantDataValue.h>

#include <memory>
#include <string>

namespace dravel {

class DRAVEL_API Writer {
public:
    Writer() = default;
    virtual ~Writer() = default;

    virtual void writeAll() = 0;
    virtual void writeInit() = 0;
    virtual void writeData() = 0;
    virtual void writeFinish() = 0;
    virtual std::string name() const = 0;
    virtual std::string version() const = 0;
    virtual void setOption(const std::string& key, std::shared_ptr<VariantDataValue> value) = 0;
};

} // namespace dravel
