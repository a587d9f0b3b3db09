// The user-info scrubber of the HTTP plug-in, on its own: the host already leaves credentials
// out of its messages, the scrubber keeps that true whatever a lower layer echoes.
#include "UserInfoScrubber.h"

#include <dravel/Error.h>
#include <sorvex/Errors.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

TEST(UserInfoScrubber, RemovesTheUserInfoFormsAndNothingElse)
{
    struct Case {
        std::string uri;
        std::string message;
        bool holdsUserInfo;
        std::string scrubbed;
    };
    const std::vector<Case> cases = {
        {"https://joe:pa%20ss@h/x", "GET https://joe:pa%20ss@h/x failed", true, "GET https://h/x failed"},
        {"https://joe:pa%20ss@h/x", "login joe:pa ss@h refused", true, "login h refused"},
        {"https://joe:pa%20ss@h/x", "login pa ss refused", false, "login pa ss refused"},
        {"https://joe:pa%20ss@h/x", "Invalid URI 'https://joe:pa%20ss@h/x'", true, "Invalid URI 'https://h/x'"},
        {"https://joe:s@cret@h:8/x", "bad https://joe:s@cret@h:8/x", true, "bad https://h:8/x"},
        {"https://joe:joe:x@@h/x", "at joe:joe:x@@h", true, "at h"},
        // A password that is also a common word or letter spoils no other text.
        {"http://joe:e@h/x", "GET http://h/x failed: the server refused", false, "GET http://h/x failed: the server refused"},
        {"http://joe:e@h/x", "GET http://joe:e@h/x failed", true, "GET http://h/x failed"},
        {"https://joe@h/x", "GET https://joe@h/x failed", true, "GET https://h/x failed"},
        {"https://h/x?u=a:b@c", "GET https://h/x?u=a:b@c failed", false, "GET https://h/x?u=a:b@c failed"},
        {"not a uri", "not a uri", false, "not a uri"},
    };
    for (const Case& c : cases) {
        const UserInfoScrubber scrubber(c.uri);
        EXPECT_EQ(scrubber.holdsUserInfo(c.message), c.holdsUserInfo) << c.message;
        EXPECT_EQ(scrubber.scrub(c.message), c.scrubbed) << c.message;
    }
}

namespace {

// What leaves rethrowWithoutUserInfo when `thrown` is being handled: class name and message.
std::pair<std::string, std::string> rethrown(const UserInfoScrubber& scrubber, const std::function<void()>& thrown)
{
    try {
        try {
            thrown();
        } catch (...) {
            scrubber.rethrowWithoutUserInfo();
        }
    } catch (const std::exception& error) {
        return {typeid(error).name(), error.what()};
    } catch (int) {
        return {"int", ""};
    }
    return {};
}

} // namespace

TEST(UserInfoScrubber, RethrownErrorsKeepTheirClass)
{
    const UserInfoScrubber scrubber("http://joe:e@h/x");
    const std::string shown = "GET http://joe:e@h/x failed";
    const std::string clean = "GET http://h/x failed";
    const std::vector<std::pair<std::function<void()>, std::pair<std::string, std::string>>> cases = {
        {[&] { throw dravel::Error(shown); }, {typeid(dravel::Error).name(), clean}},
        {[&] { throw dravel::InvalidArgument(shown); }, {typeid(dravel::InvalidArgument).name(), clean}},
        {[&] { throw sorvex::UnsupportedFormat(shown.c_str()); }, {typeid(sorvex::UnsupportedFormat).name(), clean}},
        {[&] { throw sorvex::UnsupportedOperation(shown.c_str()); }, {typeid(sorvex::UnsupportedOperation).name(), clean}},
        {[&] { throw sorvex::EncodingError(shown.c_str()); }, {typeid(sorvex::EncodingError).name(), clean}},
        // Without user-info in the message every exception leaves as it came.
        {[&] { throw std::out_of_range(clean); }, {typeid(std::out_of_range).name(), clean}},
        {[&] { throw sorvex::EncodingError("failed"); }, {typeid(sorvex::EncodingError).name(), "failed"}},
        {[&] { throw 7; }, {"int", ""}},
        // A foreign class with the user-info in its message: the host's base class carries the clean text.
        {[&] { throw std::runtime_error(shown); }, {typeid(dravel::Error).name(), clean}},
    };
    for (const auto& [thrown, expected] : cases) {
        EXPECT_EQ(rethrown(scrubber, thrown), expected);
    }
}
