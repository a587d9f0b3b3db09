#include <sorvex/Errors.h>

namespace sorvex {

// Out-of-line destructors keep the type information of the errors in libsorvex.
UnsupportedFormat::~UnsupportedFormat() = default;
UnsupportedOperation::~UnsupportedOperation() = default;
EncodingError::~EncodingError() = default;

} // namespace sorvex
