// dravel::Error and InvalidArgument: the base errors the host and the plug-ins throw.
#pragma once

#include <dravel/Export.h>

#include <exception>
#include <string>

namespace dravel {

// Base of every error the host and the plug-ins throw: one message, returned by what().
class DRAVEL_API Error : public std::exception {
public:
    explicit Error(const std::string& message);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override = default;
    const char* what() const noexcept override;

private:
    std::string m_message;
};

class DRAVEL_API InvalidArgument : public Error {
public:
    explicit InvalidArgument(const std::string& message);
    ~InvalidArgument() override = default;
};

} // namespace dravel
