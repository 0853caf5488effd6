// The configuration window's worker: turns the text of the value editor into the item's stored
// form off the GUI thread. get_info() takes the input on the GUI thread, run() converts, isdown()
// tells the window, which then takes the result of the one item worked on.
#pragma once

#include <QMap>
#include <QString>
#include <QThread>

#include <mutex>

class MyThread : public QThread {
    Q_OBJECT

public:
    explicit MyThread(QObject* parent = nullptr);
    ~MyThread() override;

    struct result {
        int id = -255;
        QString text;           // the editor's text handed over
        QString stored;         // s_map's entry of `id` after the run
        QString shown;          // d_map's entry of `id`
        bool converted = false; // the run stored a value (an item was selected)
        quint64 serial = 0;     // counts the hand-overs
    };
    // What the last hand-over and its run gave; call after wait().
    result last_result() const;

signals:
    void isdown();

public slots:
    void get_info(int id, QString text, QMap<int, QString> s_map, QMap<int, QString> d_map);

protected:
    void run() override;

private:
    mutable std::mutex lock; // the GUI thread and the run hand the members over under it
    QMap<int, QString> d_map;
    QMap<int, QString> s_map;
    int id = -255;
    QString text;
    QString handed_text;
    bool converted = false;
    quint64 serial = 0;
};
