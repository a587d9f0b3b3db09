// OmeCompanionFile: the OME-XML that a BinaryOnly element points to, read into memory within a size limit.
#pragma once

#include <dravel/Stream.h>

#include <cstdint>
#include <memory>
#include <string>

// Reads the OME-XML that the BinaryOnly element of an OME-TIFF data set points to into memory:
// the whole of an OME-XML companion file, or the image description of the first directory of the
// data set's master OME-TIFF file. The file is named by the data set itself, so it may be
// anything: an XML text larger than MAX_SIZE, or a file that neither begins as an XML document nor
// is a TIFF file, is refused before it is read whole.
class OmeCompanionFile {
public:
    static constexpr uint64_t MAX_SIZE = uint64_t(64) << 20;

    OmeCompanionFile() = delete;

    // An in-memory stream with the XML text; dravel::Error naming `name` otherwise.
    static std::shared_ptr<dravel::StreamAccess> readInMemory(const std::shared_ptr<dravel::StreamAccess>& stream,
                                                              const std::string& name);
};
