// One check of the configuration window's change watch: the md5 sum of the stored configuration
// taken on a thread of its own while the window waits.
#pragma once

#include <QString>
#include <QThread>

#include <mutex>

class CheckMd5 : public QThread {
    Q_OBJECT

public:
    explicit CheckMd5(QObject* parent = nullptr);
    ~CheckMd5() override;

    // The sum the run took (empty when the stored file could not be read); call after wait().
    QString sum() const;

protected:
    void run() override;

private:
    mutable std::mutex lock;
    QString md5;
};
