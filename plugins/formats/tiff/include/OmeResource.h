// OmeResource: the files an OME-XML names, checked and opened through the main file's storage.
#pragma once

#include <dravel/Stream.h>

#include <memory>
#include <string>

// Opens the files that an OME-XML names (the companion metadata file, further data files) through
// the storage of the main file's stream. The names come from the file itself, so only plain names
// inside the data set's folder are passed on to the storage.
class OmeResource {
public:
    OmeResource() = delete;

    // dravel::Error "Resource file {} cannot be opened - {}" for an empty name, an absolute path or
    // URI ("scheme://..."), a ".." component or a NUL character.
    static void checkName(const std::string& name);

    // A readable stream of `name`, resolved by the storage of `mainStream`. Every refusal and every
    // dravel::Error of the storage becomes "Resource file {} cannot be opened - {}".
    static std::shared_ptr<dravel::StreamAccess> open(const std::shared_ptr<dravel::StreamAccess>& mainStream,
                                                      const std::string& name);
};
