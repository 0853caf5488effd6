#include "checkmd5.h"

#include "config_lines.h"
#include "manager_paths.h"

#include <QFile>

CheckMd5::CheckMd5(QObject* parent) : QThread(parent) {}

CheckMd5::~CheckMd5() {
    wait();
}

void CheckMd5::run() {
    if (!QFile::exists(manager_paths::stored_config)) {
        return;
    }
    const QString taken = md5_of_file(manager_paths::stored_config);
    std::lock_guard<std::mutex> held(lock);
    md5 = taken;
}

QString CheckMd5::sum() const {
    std::lock_guard<std::mutex> held(lock);
    return md5;
}
