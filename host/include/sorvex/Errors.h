// The plug-in errors: UnsupportedFormat, UnsupportedOperation and EncodingError.
#pragma once

#include <dravel/Error.h>
#include <dravel/Export.h>

#include <string>

namespace sorvex {

// The plug-in errors. Their bodies stand here: every library that throws or catches them
// carries its own copy, and a handler matches them across libraries by their type names.
class SORVEX_API UnsupportedFormat : public dravel::Error {
public:
    explicit UnsupportedFormat(const char* message) : dravel::Error(std::string(message)) {}
    ~UnsupportedFormat() override = default;
};

class SORVEX_API UnsupportedOperation : public dravel::Error {
public:
    explicit UnsupportedOperation(const char* message) : dravel::Error(std::string(message)) {}
    ~UnsupportedOperation() override = default;
};

class SORVEX_API EncodingError : public dravel::Error {
public:
    explicit EncodingError(const char* message) : dravel::Error(std::string(message)) {}
    ~EncodingError() override = default;
};

} // namespace sorvex
