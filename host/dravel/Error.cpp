// dravel::Error and InvalidArgument: construction and message.
#include <dravel/Error.h>

namespace dravel {

Error::Error(const std::string& message) : m_message(message) {}
const char* Error::what() const noexcept { return m_message.c_str(); }

InvalidArgument::InvalidArgument(const std::string& message) : Error(message) {}

} // namespace dravel
