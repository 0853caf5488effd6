// The tool's own Qt plug-in folder is searched before the system's. The tool runs as root, so a
// plug-in placed there runs as root: the folder is used only when nobody but root can change it.
#pragma once

#include <QString>

// True when `dir` and every folder above it is a real directory (no symbolic link) owned by
// root that neither its group nor others may write.
bool is_root_only_dir(const QString& dir);

// Adds `dir` first to the plug-in search path when it is root-only; says so on standard error
// when it exists but is not.
void add_root_only_plugin_dir(const QString& dir);
