#include "taillog.h"

#include "manager_paths.h"
#include "window_util.h"

#include <QGridLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

taillog::taillog(QWidget* parent)
    : QMainWindow(parent), log_file(manager_paths::agent_log),
      description_file(manager_paths::switch_description), follow_timer(new QTimer(this)) {
    build_form();
    textEdit->setReadOnly(true);
    textEdit->clear();
    pushButton->setFlat(true);
    connect(follow_timer, &QTimer::timeout, this, &taillog::show_log_info);
}

taillog::~taillog() {
    follow_timer->stop();
}

void taillog::build_form() {
    setObjectName("taillog");
    resize(710, 600);
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    gridLayout = new QGridLayout(centralwidget);
    gridLayout->setObjectName("gridLayout");
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName("verticalLayout");
    textEdit = new QTextEdit(centralwidget);
    textEdit->setObjectName("textEdit");
    verticalLayout->addWidget(textEdit);
    pushButton = new QPushButton(centralwidget);
    pushButton->setObjectName("pushButton");
    verticalLayout->addWidget(pushButton);
    gridLayout->addLayout(verticalLayout, 0, 0, 1, 1);
    setCentralWidget(centralwidget);
    auto* menubar = new QMenuBar(this);
    menubar->setObjectName("menubar");
    menubar->setGeometry(QRect(0, 0, 709, 27));
    setMenuBar(menubar);
    auto* statusbar = new QStatusBar(this);
    statusbar->setObjectName("statusbar");
    setStatusBar(statusbar);
    setWindowTitle("追踪日志");
    pushButton->setText("清空");
    QMetaObject::connectSlotsByName(this);
}

void taillog::tailf() {
    if (!log_file.exists()) {
        show_err('e');
        return;
    }
    if (!log_file.open()) {
        show_err('o');
        return;
    }
    setWindowTitle("追踪日志");
    pushButton->setText("清空");
    log_file.skip_to_end();
    follow_timer->start(500);
}

void taillog::show_log_info() {
    append_paragraphs(log_file.take_new_lines());
}

// Each line becomes a paragraph of its own, taken as plain text whatever it holds.
void taillog::append_paragraphs(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    QTextCursor cursor(textEdit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const QString& line : lines) {
        if (!view_empty)
            cursor.insertBlock();
        view_empty = false;
        cursor.insertText(line);
    }
    cursor.endEditBlock();
}

void taillog::on_pushButton_clicked() {
    if (pushButton->text() == "清空") {
        textEdit->clear();
        view_empty = true;
    } else if (pushButton->text() == "确定")
        close();
}

void taillog::do_switch_description() {
    setWindowTitle("Vesk探针开关说明");
    if (!description_file.open(QIODevice::ReadOnly | QIODevice::Text))
        qWarning("probe_manager: opening %s failed: %s", manager_paths::switch_description,
                 qPrintable(description_file.errorString()));
    pushButton->setText("确定");
    QByteArray text = description_file.readAll();
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    textEdit->setPlainText(QString::fromUtf8(text));
}

void taillog::show_err(char kind) {
    if (kind == 'e')
        show_error_box(this, "文件/var/log/vesk_nqx.log不存在！！请检查后重试");
    else if (kind == 'o')
        show_error_box(this, "文件/var/log/vesk_nqx.log无法打开！！！！请检查后重试");
    else
        return;
    close();
}
