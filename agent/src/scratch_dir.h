// The private directory of the agent's scratch files.
#pragma once

// Makes `path` (mode 0700, owner root) when it is missing and sets the mode of a root-owned
// directory back to 0700; a link, anything but a directory or a directory of another owner is
// refused, since someone else could then place or read the files in it. True when the directory
// is fit for use; otherwise false, after one ERROR line that names the path and what is wrong.
bool prepare_scratch_dir(const char* path);
