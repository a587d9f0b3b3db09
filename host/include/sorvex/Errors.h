#pragma once

#include <dravel/Error.h>
#include <dravel/Export.h>

#include <string>

namespace sorvex {

class SORVEX_API UnsupportedFormat : public dravel::Error {
public:
    explicit UnsupportedFormat(const char* message) : dravel::Error(std::string(message)) {}
    ~UnsupportedFormat() override;
};

class SORVEX_API UnsupportedOperation : public dravel::Error {
public:
    explicit UnsupportedOperation(const char* message) : dravel::Error(std::string(message)) {}
    ~UnsupportedOperation() override;
};

class SORVEX_API EncodingError : public dravel::Error {
public:
    explicit EncodingError(const char* message) : dravel::Error(std::string(message)) {}
    ~EncodingError() override;
};

} // namespace sorvex
