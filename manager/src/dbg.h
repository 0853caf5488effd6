// The status and log window: the agent's service state once a second, its restart, a copy of
// its log into a folder the user names, and windows that follow the log.
#pragma once

#include <QMainWindow>

class QTimer;

namespace Ui {
class Dbg;
}

class Dbg : public QMainWindow {
    Q_OBJECT

public:
    explicit Dbg(QWidget* parent = nullptr);
    ~Dbg() override;

signals:
    void dbg_close(Dbg* window);

public slots:
    void on_pushButton_3_clicked();
    void on_pushButton_clicked();
    void on_pushButton_4_clicked();
    void on_pushButton_2_clicked();
    void show_status();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void copy_log();
    void confirm_copy();

    Ui::Dbg* ui;
    QTimer* status_timer;
};
