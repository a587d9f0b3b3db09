#pragma once

#include <dravel/Stream.h>

#include <cstdint>
#include <memory>
#include <string>

// Reads the companion metadata file of an OME-TIFF data set into memory. The file is named by
// the data set itself, so it may be anything: it is refused before it is read whole when it is
// larger than MAX_SIZE or does not begin as an XML document (a TIFF file, say).
class OmeCompanionFile {
public:
    static constexpr uint64_t MAX_SIZE = uint64_t(64) << 20;

    OmeCompanionFile() = delete;

    // An in-memory stream with the whole content of `stream`; dravel::Error naming `name`
    // otherwise.
    static std::shared_ptr<dravel::StreamAccess> readInMemory(const std::shared_ptr<dravel::StreamAccess>& stream,
                                                              const std::string& name);
};
