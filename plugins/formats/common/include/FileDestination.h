// FileDestination: the file a writer writes at a path, and how it takes the target's place.
#pragma once

#include <string>

// Decided when the destination is opened, from what the path names (symbolic links followed to
// the file they end at, which may not exist yet):
// - a missing path or a regular file is replaced: the bytes go to a temporary file in the
//   target's folder (unnamed while it is written, where the file system allows it), which
//   commit() renames over the target. Until then the target keeps its content, and a writer that
//   fails, is dropped or is killed leaves nothing behind. Other hard links of a replaced file
//   keep its old content. A regular file that the caller may not write is refused.
// - a regular file in a folder where no temporary file can be made is written in place, since
//   its own permission allows it: a write that fails leaves it damaged.
// - anything else (a device, a FIFO) is written in place.
class FileDestination {
public:
    enum class Access { WRITE_ONLY, READ_WRITE };
    enum class Kind { REPLACING, IN_PLACE_FILE, IN_PLACE_OTHER };

    // dravel::Error naming the file when it cannot be written.
    FileDestination(const std::string& path, Access access);
    // Closes the file; an uncommitted temporary file is removed and the target left as it was.
    ~FileDestination();

    FileDestination(const FileDestination&) = delete;
    FileDestination& operator=(const FileDestination&) = delete;

    // The descriptor to write to; it stays the destination's (-1 once committed).
    int descriptor() const { return m_fd; }
    // The file written: the path with its symbolic links followed.
    const std::string& target() const { return m_target; }
    Kind kind() const { return m_kind; }

    // Whether restart() can drop what was written (a file can be emptied, a FIFO cannot).
    bool canRestart() const { return m_kind != Kind::IN_PLACE_OTHER; }
    // Empties the file and writes again from its first byte.
    void restart();
    // Closes the file and, when replacing, puts it in the target's place.
    void commit();

private:
    // Opens the temporary file; 0, or the errno of the failure.
    int openReplacement(int flags);
    void linkUnnamed();
    void discard() noexcept;

    std::string m_target;
    Kind m_kind = Kind::REPLACING;
    int m_fd = -1;
    bool m_isUnnamed = false;
    // The name of the temporary file, once it has one.
    std::string m_temporary;
};
