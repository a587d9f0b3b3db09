// OmeResource: name checks and opening of the files an OME-XML names through the main file's storage.
#include "OmeResource.h"

#include <dravel/Error.h>

#include <fmt/format.h>

#include <regex>

namespace {

// A NUL inside a message would cut it short for C callers.
std::string _printable(const std::string& name)
{
    std::string printable;
    for (char c : name) {
        if (c == '\0')
            printable += "\\0";
        else
            printable += c;
    }
    return printable;
}

[[noreturn]] void _refuse(const std::string& name, const std::string& reason)
{
    throw dravel::Error(fmt::format("Resource file {} cannot be opened - {}", _printable(name), reason));
}

bool _hasParentComponent(const std::string& name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

void OmeResource::checkName(const std::string& name)
{
    // A scheme with an authority ("file://", "http://") names a place of its own; "img:01.tif" is a
    // plain name.
    static const std::regex URI_SCHEME("^[A-Za-z][A-Za-z0-9+.-]*://");
    if (name.empty())
        _refuse(name, "the name is empty");
    if (name.find('\0') != std::string::npos)
        _refuse(name, "the name contains a NUL character");
    if (name.front() == '/')
        _refuse(name, "only names relative to the data set's folder are accepted");
    if (std::regex_search(name, URI_SCHEME))
        _refuse(name, "URIs are not accepted, only names relative to the data set's folder");
    if (_hasParentComponent(name))
        _refuse(name, "the name leaves the data set's folder");
}

std::shared_ptr<dravel::StreamAccess> OmeResource::open(const std::shared_ptr<dravel::StreamAccess>& mainStream,
                                                        const std::string& name)
{
    checkName(name);
    if (!mainStream)
        _refuse(name, "the data set was not opened over a stream");
    const auto storage = mainStream->storage();
    if (!storage)
        _refuse(name, "the data set's stream has no storage");
    std::shared_ptr<dravel::StreamAccess> stream;
    try {
        stream = storage->open(name, dravel::STORAGE_MODE_READ);
    } catch (const dravel::Error& e) {
        _refuse(name, e.what());
    }
    if (!stream)
        _refuse(name, "the storage gave no stream");
    return stream;
}
