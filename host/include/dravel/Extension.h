// Extension: the base of the optional interfaces a view answers through extension(id).
#pragma once

#include <dravel/Export.h>

#include <cstddef>

namespace dravel {

// Base of every view extension; a view answers extension(id) with one of these.
class DRAVEL_API Extension {
public:
    Extension() = default;
    virtual ~Extension() = default;
};

} // namespace dravel
