// FileDestination: the file a writer writes at a path, and how it takes the target's place.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

struct stat;

// Decided when the destination is opened, from what opening the path gives (symbolic links
// followed to the file they end at, which may not exist yet); a relative path keeps naming the
// file of the working folder of that moment:
// - a missing path or a regular file is replaced: the bytes go to a temporary file in the
//   target's folder (unnamed while it is written, where the system allows it), which commit()
//   renames over the target. Until then the target keeps its content, and a writer that fails,
//   is dropped or is killed leaves nothing behind. The new file gets the old one's owner and
//   group where the caller may give them, its extended attributes (exactly its ACL: none where it
//   had none) and its mode (set-ID bits only with owner and group kept); until then it is the
//   caller's alone (0600). Other hard links of a replaced file keep its old content. A regular
//   file that the caller may not write is refused.
// - a regular file that cannot be renamed over (no file can be made in its folder, a sticky
//   folder the caller owns nothing of, a rename refused at commit) or that is reached through a
//   /proc descriptor link (/dev/stdout, /dev/fd/N) keeps its inode: the bytes are staged in the
//   system's temporary folder and copied into it by commit(), so it is untouched until then.
//   A descriptor open for appending or past the file's start is refused: its bytes stay.
// - anything else (a device, a FIFO) is written in place.
class FileDestination {
public:
    enum class Access { WRITE_ONLY, READ_WRITE };
    enum class Kind { REPLACING, COPIED_IN, IN_PLACE_OTHER };

    // dravel::Error naming the file when it cannot be written.
    FileDestination(const std::string& path, Access access);
    // Closes the files; an uncommitted temporary file is removed and the target left as it was.
    ~FileDestination();

    FileDestination(const FileDestination&) = delete;
    FileDestination& operator=(const FileDestination&) = delete;

    // The descriptor to write to; it stays the destination's (-1 once committed).
    int descriptor() const { return m_fd; }
    // The file written: the path with its symbolic links followed (a /proc descriptor link is
    // not followed by name).
    const std::string& target() const { return m_target; }
    Kind kind() const { return m_kind; }

    // Whether restart() can drop what was written (a file can be emptied, a FIFO cannot).
    bool canRestart() const { return m_kind != Kind::IN_PLACE_OTHER; }
    // Empties the file and writes again from its first byte.
    void restart();
    // Closes the file and puts its bytes in the target's place.
    void commit();

private:
    void openPath(const std::string& path, Access access);
    void openInPlace(const std::string& path, int flags);
    // Opens the target now and stages its new bytes in the system's temporary folder.
    void openCopiedIn(bool followLink);
    // Opens the temporary file beside the target, `replacing` an existing one; 0, or the errno
    // of the failure.
    int openReplacement(bool replacing);
    // The replaced file's owner, group and extended attributes on the new file; its mode is
    // kept for commit().
    void keepAttributes(const struct stat& old);
    void nameUnnamed();
    void replaceTarget();
    // Closes the file written and the target; dravel::Error when the system reports a failure.
    void closeFiles();
    void discard() noexcept;

    std::string m_target;
    // The target's folder, held open from the start, and the target's name in it.
    int m_folderFd = -1;
    std::string m_name;
    Kind m_kind = Kind::REPLACING;
    int m_fd = -1;
    // The target itself, when the bytes are copied into it.
    int m_targetFd = -1;
    bool m_isUnnamed = false;
    // The mode the new file takes at commit, when it replaces a file.
    std::optional<mode_t> m_replacedMode;
    // The name of the temporary file in the target's folder, once it has one.
    std::string m_temporary;
};
