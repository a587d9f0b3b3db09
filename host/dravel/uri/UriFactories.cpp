// The URI factories: "file", "http" and "https" resources opened for reading or writing.
#include "HttpRandomAccess.h"
#include "HttpUploadStream.h"

#include <dravel/Error.h>
#include <dravel/Factories.h>

#include <fmt/format.h>

namespace dravel {

namespace {

bool isHttp(const Uri& uri)
{
    return uri.scheme() == "http" || uri.scheme() == "https";
}

// The local path of a "file" URI; only this machine's files ("file:///p", "file://localhost/p").
std::string filePath(const Uri& uri)
{
    if (!uri.host().empty() && uri.host() != "localhost")
        throw InvalidArgument(fmt::format("File URI names another host: {}", uri.redacted()));
    if (uri.path().empty()) throw InvalidArgument(fmt::format("File URI without a path: {}", uri.redacted()));
    return uri.path();
}

[[noreturn]] void refuseScheme(const Uri& uri)
{
    throw Error(fmt::format("No handler for URI scheme '{}' ({})", uri.scheme(), uri.redacted()));
}

} // namespace

std::shared_ptr<RandomAccess> RandomAccessFactory::openURIRead(const Uri& uri)
{
    if (uri.scheme() == "file") return fromStream(StreamAccessFactory::openFileRead(filePath(uri)));
    if (isHttp(uri)) return std::make_shared<detail::HttpRandomAccess>(uri);
    refuseScheme(uri);
}

std::shared_ptr<StreamAccess> StreamAccessFactory::openURIWrite(const Uri& uri)
{
    if (uri.scheme() == "file") return openFile(filePath(uri));
    if (isHttp(uri)) return std::make_shared<detail::HttpUploadStream>(uri);
    refuseScheme(uri);
}

} // namespace dravel
