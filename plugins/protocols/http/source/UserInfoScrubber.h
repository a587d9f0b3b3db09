// UserInfoScrubber: a URI's user-info removed from messages and rethrown errors.
#pragma once

#include <string>
#include <vector>

// Removes a URI's user-info ("user:password@") from messages about that URI, in the forms
// the URI gives it and percent-decoded. Works on the raw text, so that it also serves when
// the text does not parse as a URI. Text that only resembles the password is left alone.
class UserInfoScrubber {
public:
    explicit UserInfoScrubber(const std::string& uriText);

    bool holdsUserInfo(const std::string& message) const;
    // The message with every form of the user-info removed.
    std::string scrub(std::string message) const;

    // Inside a handler: re-throws the exception being handled, unchanged when its message
    // holds no user-info, else as the same host error class with the message scrubbed. A
    // foreign class cannot be rebuilt with another message: dravel::Error carries it then.
    [[noreturn]] void rethrowWithoutUserInfo() const;

private:
    std::vector<std::string> m_forms; // "user:password@" as written and percent-decoded
};
