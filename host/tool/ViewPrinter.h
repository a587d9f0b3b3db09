// printView: the description of a view printed by the info command.
#pragma once

#include <dravel/View.h>

#include <memory>
#include <ostream>

namespace sorvex::tool {

// Frames, shape, data type, interpretation, calibration, origin and metadata of a view.
void printView(std::ostream& out, const std::shared_ptr<dravel::View>& view);

} // namespace sorvex::tool
