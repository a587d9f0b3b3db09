// A destination file written beside itself and put in place only once complete.
#pragma once

#include <dravel/Stream.h>

#include <memory>
#include <string>

// Bytes go to a new temporary file in the target's folder; commit() renames it over the
// target, so a refused or failed write leaves an existing file as it was. A symbolic link
// is followed: the file it names is replaced.
class ReplacingFileTarget {
public:
    // dravel::Error when the temporary file cannot be made.
    explicit ReplacingFileTarget(const std::string& path);
    ~ReplacingFileTarget();
    ReplacingFileTarget(const ReplacingFileTarget&) = delete;
    ReplacingFileTarget& operator=(const ReplacingFileTarget&) = delete;

    const std::shared_ptr<dravel::StreamAccess>& stream() const { return m_stream; }
    // Closes the stream and puts the file in place; dravel::Error when that fails.
    void commit();
    // Closes the stream and removes the temporary file; the target is left as it was.
    void discard() noexcept;

private:
    std::string m_target;
    std::string m_temporary;
    std::shared_ptr<dravel::StreamAccess> m_stream;
};
