// Tests of the error classes (caught by type and as std::exception) and of FlagSet::has.
#include <dravel/Error.h>
#include <dravel/FlagSet.h>
#include <sorvex/Errors.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Throws three times and catches as E, as dravel::Error and as std::exception, checking the
// message each time; E must derive from dravel::Error, or the second try lets the exception
// escape.
template <typename E, typename Thrower>
void expectCaughtAsAll(Thrower thrower, const std::string& message)
{
    try {
        thrower();
        ADD_FAILURE() << "nothing thrown";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    try {
        thrower();
    } catch (const dravel::Error& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    try {
        thrower();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

} // namespace

TEST(CoreErrors, EachClassIsCaughtByItsTypeAndAsStdExceptionWithItsMessage)
{
    const std::string message = "Existence check is not supported for HTTP protocol";
    expectCaughtAsAll<dravel::Error>([&] { throw dravel::Error(message); }, message);
    expectCaughtAsAll<dravel::InvalidArgument>([&] { throw dravel::InvalidArgument(message); }, message);
    // The sorvex errors are built from a C string, hence c_str().
    expectCaughtAsAll<sorvex::UnsupportedFormat>([&] { throw sorvex::UnsupportedFormat(message.c_str()); }, message);
    expectCaughtAsAll<sorvex::UnsupportedOperation>([&] { throw sorvex::UnsupportedOperation(message.c_str()); }, message);
    expectCaughtAsAll<sorvex::EncodingError>([&] { throw sorvex::EncodingError(message.c_str()); }, message);
}

TEST(CoreErrors, FlagSetHasMeansEveryFlagPassed)
{
    using dravel::StreamAccessCapability;
    const dravel::StreamAccessCapabilitySet readOnly(StreamAccessCapability::READ);
    // Adding SEEK to a read-only set yields a set that holds both flags.
    const auto readSeek = readOnly | StreamAccessCapability::SEEK;
    EXPECT_TRUE(readSeek.has(StreamAccessCapability::READ_SEEK));
    EXPECT_TRUE(readSeek.has(StreamAccessCapability::READ));
    // has needs every flag of its argument, so READ alone does not satisfy READ_SEEK.
    EXPECT_FALSE(readOnly.has(StreamAccessCapability::READ_SEEK));
    EXPECT_FALSE(readSeek.has(StreamAccessCapability::WRITE));
    // An empty argument asks for no flags, so even an empty set has it.
    EXPECT_TRUE(dravel::StreamAccessCapabilitySet().has(dravel::StreamAccessCapabilitySet()));
}
