#include <dravel/Error.h>

namespace dravel {

Error::Error(const std::string& message) : m_message(message) {}
Error::~Error() = default;
const char* Error::what() const noexcept { return m_message.c_str(); }

InvalidArgument::InvalidArgument(const std::string& message) : Error(message) {}
InvalidArgument::~InvalidArgument() = default;

} // namespace dravel
