#include "PasswordScrubber.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The host already leaves credentials out of its messages; the scrubber is what keeps that
// true whatever a lower layer echoes, so it is checked on its own.
TEST(PasswordScrubber, RemovesThePasswordInEveryFormItCanTake)
{
    struct Case {
        std::string uri;
        std::string message;
        bool holdsSecret;
        std::string scrubbed;
    };
    const std::vector<Case> cases = {
        {"https://joe:pa%20ss@h/x", "GET https://joe:pa%20ss@h/x failed", true, "GET https://h/x failed"},
        {"https://joe:pa%20ss@h/x", "login pa ss refused", true, "login *** refused"},
        {"https://joe:pa%20ss@h/x", "Invalid URI 'https://joe:pa%20ss@h/x'", true, "Invalid URI 'https://h/x'"},
        {"https://joe:s@cret@h:8/x", "bad https://joe:s@cret@h:8/x and s@cret", true, "bad https://h:8/x and ***"},
        {"https://joe:secret@h/a b", "at a b: secret", true, "at a b: ***"},
        {"https://joe@h/x", "GET https://joe@h/x failed", false, "GET https://h/x failed"},
        {"https://h/x?u=a:b@c", "GET https://h/x?u=a:b@c failed", false, "GET https://h/x?u=a:b@c failed"},
        {"not a uri", "not a uri", false, "not a uri"},
    };
    for (const Case& c : cases) {
        const PasswordScrubber scrubber(c.uri);
        EXPECT_EQ(scrubber.holdsSecret(c.message), c.holdsSecret) << c.message;
        EXPECT_EQ(scrubber.scrub(c.message), c.scrubbed) << c.message;
    }
}
