#include "plugin_path.h"

#include <QCoreApplication>
#include <QDir>

#include <sys/stat.h>

#include <cerrno>

namespace {

bool root_only(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool is_root_only_dir(const QString& dir) {
    const QString clean = QDir::cleanPath(dir);
    if (!clean.startsWith('/'))
        return false;
    QString path = clean;
    while (true) {
        if (!root_only(QFile::encodeName(path)))
            return false;
        if (path == "/")
            return true;
        path = path.left(path.lastIndexOf('/'));
        if (path.isEmpty())
            path = "/";
    }
}

void add_root_only_plugin_dir(const QString& dir) {
    if (is_root_only_dir(dir)) {
        QCoreApplication::addLibraryPath(dir);
        return;
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0)
        qWarning("probe_manager: plug-in folder %s is not root-only; not used", qPrintable(dir));
}
