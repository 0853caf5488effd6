// The main window: the host's release and the agent's version, and the buttons that open the
// configuration and the status and log windows.
#pragma once

#include <QMainWindow>

class Config;
class Dbg;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    void close_button_clicked();
    void cfg_button_clicked();
    void dbg_button_clicked();
    void reshow(Config* window);
    void reshow(Dbg* window);
    void get_issue();
    void get_version();

private:
    void load_style_sheet();

    Ui::MainWindow* ui;
};
