// Reading back the scratch files that the agent's commands write into its private directory
// (vesk_paths::scratch_dir, root only).
#pragma once

#include <string>
#include <vector>

// The lines of `path` (without their line ends) when it is a regular file owned by this process's
// user, opened without following a link; false, with nothing read, otherwise. No other user can
// write in the scratch directory; the checks still keep a link or a file left there by a mistake
// of root (or of a script) from being followed or taken for the agent's own.
bool read_scratch_lines(const std::string& path, std::vector<std::string>& lines);

// The first `max` bytes of `path` when it is a regular file, opened without following a link
// (and without waiting on a fifo); false otherwise. For files other users may write.
bool read_regular_file(const std::string& path, size_t max, std::string& text);

// Creates `path` afresh as the agent's own file (an old entry is removed first; O_EXCL,
// O_NOFOLLOW, mode 0600) holding `text`. False when it could not be made or written.
bool write_own_file(const std::string& path, const std::string& text);
