#pragma once

// The file that a TIFF writer writes at a path: a temporary file beside a regular or not yet
// existing target, renamed over it once complete; any other target (a device, a pipe, a link)
// is written in place.

#include <memory>
#include <string>

class TiffHandle;

class TiffOutputFile {
public:
    explicit TiffOutputFile(std::string target);
    // Removes the temporary file unless it was committed.
    ~TiffOutputFile();

    TiffOutputFile(const TiffOutputFile&) = delete;
    TiffOutputFile& operator=(const TiffOutputFile&) = delete;

    // Creates the file to write (the temporary file, or the target itself) and opens it with
    // libtiff's mode string.
    std::shared_ptr<TiffHandle> open(const std::string& mode);
    // Puts the written file in the target's place; the handle must be closed.
    void commit();

    // The file being written ("" before open).
    const std::string& writtenPath() const { return m_written; }

private:
    std::string m_target;
    std::string m_written;
    bool m_isTemporary = false;
};
