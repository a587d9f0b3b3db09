#pragma once

#include <string>
#include <vector>

// Removes the password of a URI's user-info from messages about that URI. Works on the raw
// text, so that it also serves when the text does not parse as a URI.
class PasswordScrubber {
public:
    explicit PasswordScrubber(const std::string& uriText);

    bool holdsSecret(const std::string& message) const;
    // The message with the user-info dropped and any remaining password replaced by "***".
    std::string scrub(std::string message) const;

private:
    std::string m_userInfoWithAt;
    std::vector<std::string> m_passwords; // as written and percent-decoded
};
