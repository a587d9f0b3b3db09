// FileTransfer: moving a file's bytes and extended attributes between descriptors.
#pragma once

#include <string>

// Copies every byte of `from` (from its first byte) over the content of `to`, which ends up
// exactly as long. The new length is reserved first, so that a full disk is refused before `to`
// changes; where the file system cannot reserve, a failure part-way leaves `to` damaged.
// dravel::Error naming `name` on failure.
void copyFileContent(int from, int to, const std::string& name);

// Gives `to` the extended attributes of the file at `from` (not following a final link),
// `system.posix_acl_access` among them; an attribute the system or the caller refuses is left
// out, as are all of them where the file system has none.
void copyExtendedAttributes(const std::string& from, int to);

// A hidden name for a temporary file, of the same length whatever the file it stands for:
// ".sorvex-<16 hex digits>.tmp".
std::string temporaryName();

// An unnamed file, readable and writable, in the system's temporary folder ($TMPDIR, else
// /tmp); dravel::Error naming `forWhom` when none can be made.
int openStagingFile(const std::string& forWhom);
