// The follow window: shows the lines the agent appends to its log from the moment it opened.
// The same window shows the compiled-in switch description for the configuration window.
#pragma once

#include "log_tail.h"

#include <QFile>
#include <QMainWindow>

class QGridLayout;
class QPushButton;
class QTextEdit;
class QTimer;
class QVBoxLayout;

class taillog : public QMainWindow {
    Q_OBJECT

public:
    explicit taillog(QWidget* parent = nullptr);
    ~taillog() override;

    void tailf();
    void do_switch_description();
    void show_err(char kind);

public slots:
    void show_log_info();
    void on_pushButton_clicked();

private:
    void build_form();
    void append_paragraphs(const QStringList& lines);

    QWidget* centralwidget = nullptr;
    QGridLayout* gridLayout = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QTextEdit* textEdit = nullptr;
    QPushButton* pushButton = nullptr;

    bool view_empty = true; // the next line goes into the view's first, empty paragraph
    log_tail log_file;
    QFile description_file;
    QTimer* follow_timer;
};
