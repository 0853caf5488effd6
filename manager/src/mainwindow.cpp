#include "mainwindow.h"

#include "config.h"
#include "dbg.h"
#include "host_info.h"
#include "manager_paths.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QFile>
#include <QTextStream>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    ui->setupUi(this);
    setFixedSize(400, 300);
    for (QPushButton* button : {ui->cfg_button, ui->dbg_button, ui->exit_button})
        button->setFixedSize(50, 50);
    for (QLabel* caption : {ui->config, ui->tar_log, ui->close})
        caption->setFixedSize(50, 17);
    load_style_sheet();

    connect(ui->cfg_button, &QPushButton::clicked, this, &MainWindow::cfg_button_clicked);
    connect(ui->dbg_button, &QPushButton::clicked, this, &MainWindow::dbg_button_clicked);
    connect(ui->exit_button, &QPushButton::clicked, this, &MainWindow::close_button_clicked);

    for (QLabel* label :
         {ui->config, ui->tar_log, ui->close, ui->label_2, ui->issue, ui->label, ui->version})
        label->setAlignment(Qt::AlignHCenter | (label->alignment() & Qt::AlignVertical_Mask));

    get_issue();
    get_version();
}

MainWindow::~MainWindow() {
    delete ui;
}

void MainWindow::load_style_sheet() {
    QFile sheet(manager_paths::style_sheet);
    if (!sheet.open(QIODevice::ReadOnly)) {
        qWarning("probe_manager: opening %s failed: %s", manager_paths::style_sheet,
                 qPrintable(sheet.errorString()));
        return;
    }
    QTextStream in(&sheet);
    setStyleSheet(in.readAll());
}

void MainWindow::close_button_clicked() {
    QApplication::exit(0);
}

void MainWindow::cfg_button_clicked() {
    hide();
    auto* window = new Config(this);
    window->show();
    connect(window, &Config::cfg_close, this, qOverload<Config*>(&MainWindow::reshow));
}

void MainWindow::dbg_button_clicked() {
    hide();
    auto* window = new Dbg(this);
    window->show();
    connect(window, &Dbg::dbg_close, this, qOverload<Dbg*>(&MainWindow::reshow));
}

void MainWindow::reshow(Config* window) {
    if (window)
        window->deleteLater();
    show();
}

void MainWindow::reshow(Dbg* window) {
    if (window)
        window->deleteLater();
    show();
}

void MainWindow::get_issue() {
    ui->issue->setText(issue_label_text(query_issue(), query_long_bit()));
}

void MainWindow::get_version() {
    const version_view view = version_view_of(query_agent_package());
    ui->version->setStyleSheet(view.style);
    ui->version->setText(view.text);
    if (!view.configurable)
        ui->cfg_button->setEnabled(false);
}
