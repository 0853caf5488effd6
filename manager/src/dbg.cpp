#include "dbg.h"

#include "command_run.h"
#include "manager_paths.h"
#include "service_control.h"
#include "taillog.h"
#include "ui_dbg.h"
#include "window_util.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

Dbg::Dbg(QWidget* parent) : QMainWindow(parent), ui(new Ui::Dbg) {
    ui->setupUi(this);
    setMinimumSize(330, 250);
    center_on_desktop(*this);
    for (QPushButton* button :
         {ui->pushButton, ui->pushButton_2, ui->pushButton_3, ui->pushButton_4})
        button->setFlat(true);
    for (QLabel* label : {ui->label_2, ui->label, ui->status, ui->log})
        label->setAlignment(Qt::AlignHCenter | (label->alignment() & Qt::AlignVertical_Mask));
    status_timer = new QTimer(this);
    connect(status_timer, &QTimer::timeout, this, &Dbg::show_status);
    status_timer->start(1000);
}

Dbg::~Dbg() {
    delete ui;
}

void Dbg::closeEvent(QCloseEvent* event) {
    status_timer->stop();
    emit dbg_close(this);
    event->accept();
}

void Dbg::on_pushButton_3_clicked() {
    close();
}

void Dbg::on_pushButton_clicked() {
    auto* follow = new taillog(this);
    follow->show();
    follow->tailf();
}

void Dbg::on_pushButton_2_clicked() {
    restart_agent();
}

void Dbg::on_pushButton_4_clicked() {
    QFile log(manager_paths::agent_log);
    if (!log.exists()) {
        show_error_box(this, "文件/var/log/vesk_nqx.log不存在！！请检查后重试");
        return;
    }
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) {
        show_error_box(this, "文件/var/log/vesk_nqx.log无法打开！！请检查后重试");
        return;
    }
    log.close();
    copy_log();
}

void Dbg::copy_log() {
    const QString typed = ui->lineEdit->text();
    const QString folder = typed.isEmpty() ? QString(manager_paths::default_copy_dir) : typed;
    // cp gets the folder as one argument after "--": whatever it holds, it is only a name.
    const command_result r =
        run_command("cp", {"--", manager_paths::agent_log, folder}, manager_paths::command_wait_ms);
    if (!r.succeeded()) {
        QString message = "日志复制失败！！请检查打包位置后重试";
        const QString reason = QString::fromLocal8Bit(r.err).trimmed();
        if (!reason.isEmpty())
            message += "\n" + reason;
        show_error_box(this, message);
        return;
    }
    confirm_copy();
}

void Dbg::confirm_copy() {
    QMessageBox box(QMessageBox::Question, "提示", "日志已复制到指定目录（默认/tmp）",
                    QMessageBox::Ok);
    box.setStyleSheet("color:green");
    QApplication::setQuitOnLastWindowClosed(false);
    box.exec();
}

void Dbg::show_status() {
    const status_view view = query_service_status();
    ui->status->setStyleSheet(view.style);
    ui->status->setText(view.text);
}
