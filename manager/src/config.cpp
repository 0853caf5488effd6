#include "config.h"

#include "ccheckbox.h"
#include "ccheckcombox.h"
#include "checkmd5.h"
#include "command_run.h"
#include "config_lines.h"
#include "err_display.h"
#include "file_info.h"
#include "item_forms.h"
#include "manager_paths.h"
#include "mythread.h"
#include "service_control.h"
#include "taillog.h"
#include "ui_config.h"
#include "window_util.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QErrorMessage>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSaveFile>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

#include <sys/stat.h>

namespace {

// Texts of the help box by item id; 0 while no item is selected.
const QString help[13] = {
    "设置框中的显示内容为将要设置进配置文件中的内容",
    "格式为 协议号,目的IP地址或范围,端口号或端口范围（0表示所有），多个规则间用换行符分隔，如：\n"
    "tcp,192.168.1.1,655\ntcp,192.168.1.1-192.168.2.2,0-3000\ntcp,192.168.1.1-192.168.2.2,0",
    "格式为 端口号,服务名（不确定服务名，填写x）或者填写范围,多个规则间用换行符分隔，如：\n"
    "22,sshd\n1024,x\n1024-65535",
    "端口黑名单，可配置单个端口或者端口范围，多个规则间用换行符分隔，如：\n1\n100-1024\n1500",
    "本机IP，填写如：\n192.168.22.166",
    "装置IP,可配置多个网安装置,不同装置之间用换行符分隔,若同一装置有双网,双网之间用分号分隔,"
    "填写如：\n192.168.22.175;192.168.22.176\n192.168.21.175",
    "需要监控的目录或者文件，建议填写目录，目录需以'/'结尾，监控的多个目录或文件需用换行符分隔,"
    "如：\n/etc/\n/home/\n/testfile",
    "装置服务端口,若未配置将使用默认值:\n8800",
    "单位：秒",
    "单位：秒",
    "单位：秒",
    "探针所需要使用的端口",
    "服务白名单，配置后该服务的端口即使不在端口白名单中也不会上报，多个服务间用分隔符分隔．填写如："
    "\nsshd\nxorg",
};

// The item labels of the eight check combos, in the order of their key tables.
const QString input_ech[2] = {"关闭用户输入", "关闭操作回显"};
const QString user_log[3] = {"关闭登录失败上报", "关闭登录成功上报", "关闭退出登录上报"};
const QString usb[4] = {"关闭所有usb信息上报", "关闭其他usb信息上报", "关闭无线网卡信息上报",
                        "关闭储存类usb上报"};
const QString para_llel[2] = {"关闭并口占用上报", "关闭并口释放上报"};
const QString serial[2] = {"关闭串口占用上报", "关闭串口释放上报"};
const QString cdrom[3] = {"关闭光驱加载上报", "关闭光驱释放上报", "关闭光驱存在上报"};
const QString if_sta[2] = {"关闭网口开启上报", "关闭网口关闭上报"};
const QString only_flags[3] = {"关闭唯一标识校验总开关", "关闭基线核查唯一标识校验",
                               "关闭其他唯一标识校验"};

// Each combo bears the name of its key table.
struct combo_labels {
    const char* combo;
    const char* group;
    const char* title;
    const QString* labels;
};
const combo_labels combo_table[8] = {
    {"input_echo", "input", "操作回显开关", input_ech},
    {"log_monitor", "log", "登录类开关", user_log},
    {"usb_monitor", "usb", "usb类开关", usb},
    {"parallel_monitor", "parallel", "并口类开关", para_llel},
    {"serial_monitor", "serial", "串口类开关", serial},
    {"cdrom_monitor", "cdrom", "光驱类开关", cdrom},
    {"if_monitor", "if", "网口类开关", if_sta},
    {"only_flag", "only_flag", "唯一标识校验类开关", only_flags},
};

const switch_group* group_named(const QString& name) {
    for (const switch_group& group : switch_groups) {
        if (group.name == name) {
            return &group;
        }
    }
    return nullptr;
}

bool is_digit_key(int key) {
    return key >= Qt::Key_0 && key <= Qt::Key_9;
}

bool is_arrow_key(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down;
}

// Whether the value editor takes this key while item `id` is selected.
bool key_let_through(int id, int key) {
    const bool line_break = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool editing = key == Qt::Key_Backspace || is_arrow_key(key);
    switch (id) {
    case 3:
        return is_digit_key(key) || key == Qt::Key_Minus || editing || line_break;
    case 4:
        return is_digit_key(key) || key == Qt::Key_Period || editing;
    case 5:
        return is_digit_key(key) || key == Qt::Key_Period || key == Qt::Key_Semicolon || editing ||
               line_break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
        return is_digit_key(key) || editing;
    default: // 1, 2, 6, 12 and no item
        return key != Qt::Key_Space;
    }
}

// The plain copy holds the whole configuration: what this window creates is for root alone.
class scoped_private_umask {
public:
    scoped_private_umask() : was(::umask(077)) {}
    ~scoped_private_umask() { ::umask(was); }
    scoped_private_umask(const scoped_private_umask&) = delete;
    scoped_private_umask& operator=(const scoped_private_umask&) = delete;

private:
    mode_t was;
};

// The scripts decrypt or encrypt a few kilobytes; give them as long as a host query.
bool run_script(const char* script, const QString& plain_copy) {
    const command_result r = run_command(script, {plain_copy}, manager_paths::command_wait_ms);
    if (!r.succeeded()) {
        qWarning("probe_manager: %s %s failed (exit %d): %s", script, qUtf8Printable(plain_copy),
                 r.exit_code, r.err.constData());
    }
    return r.succeeded();
}

QRect desktop_rect() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
}

} // namespace

Config::Config(QWidget* parent) : QMainWindow(parent), ui(new Ui::Config) {
    ui->setupUi(this);
    ui->function_info->setFixedSize(60, 60);
    for (QPushButton* button : {ui->pushButton, ui->pushButton_2, ui->pushButton_3}) {
        button->setFixedSize(93, 31);
    }

    {
        scoped_private_umask private_files;
        copy_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/qt_vesk_config-XXXXXX");
    }
    if (copy_dir->isValid()) {
        decrypt_into_copy();
    } else {
        qWarning("probe_manager: making a private folder for the plain copy failed: %s",
                 qUtf8Printable(copy_dir->errorString()));
    }
    // The copy goes also when the program ends without closing this window.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Config::remove_plain_copy);

    normal_format = ui->config->textCursor().charFormat();
    std::fill(std::begin(prefix_count), std::end(prefix_count), 0);

    setMinimumSize(650, 540);
    resize(desktop_rect().width() / 2, desktop_rect().height() / 2);

    button_group = new QButtonGroup();
    mythread = new MyThread();
    qRegisterMetaType<QMap<int, QString>>("QMap<int,QString>");
    QRadioButton* const radios[13] = {
        nullptr,         ui->ip_whitelist, ui->port_whitelist, ui->port_blacklist,
        ui->serverip,    ui->seraddr,      ui->monpath,        ui->serport,
        ui->cd_interval, ui->net_interval, ui->port_interval,  ui->udp_port,
        ui->process};
    for (int id = 1; id <= 12; ++id) {
        button_group->addButton(radios[id], id);
    }
    ui->config->setFocus();

    cfg_changed = false;
    get_org_md5(manager_paths::stored_config, en_md5);
    get_org_md5(plain_copy_path(), org_md5);

    timer = new QTimer(this);
    ui->config->installEventFilter(this);
    for (QPushButton* button : {ui->pushButton, ui->pushButton_2, ui->pushButton_3}) {
        button->setFlat(true);
    }

    ui->config->setPlainText("请先选择左侧配置项，然后在此编辑");
    ui->config->setReadOnly(true);
    ui->help->setPlainText(help[0]);
    ui->help->setReadOnly(true);
    ui->groupBox->setStyleSheet("border:none");
    center_on_desktop(*this);

    get_cfg();

    connect(this, &Config::enfile_changed, this, &Config::file_changed);
    connect(timer, &QTimer::timeout, this, &Config::timer_out);
    // Typing that reaches no hand-over (while a run is pending) is noted, so that it is handed
    // over when the run is done or the save comes.
    connect(ui->config, &QTextEdit::textChanged, this, [this] { unhanded_edit = true; });
    connect_editor();
    connect(button_group, &QButtonGroup::idClicked, this, &Config::radio_checked);
    connect(this, &Config::file_synchronoused, this, &Config::radio_checked);
    connect(this, &Config::textedit, mythread, &MyThread::get_info);
    connect(mythread, &MyThread::isdown, this, &Config::thread_work_down);
    for (CCheckBox* box : {ui->time_check, ui->sign_sm2, ui->user_change, ui->ill_con_permit}) {
        connect(box, &CCheckBox::cstatechaned, this, &Config::fun_switch_change);
    }
    connect(ui->function_info, &QPushButton::clicked, this, &Config::show_switch_description);
    for (CCheckCombox* combo :
         {ui->input_echo, ui->log_monitor, ui->usb_monitor, ui->parallel_monitor,
          ui->serial_monitor, ui->cdrom_monitor, ui->if_monitor, ui->only_flag}) {
        connect(combo, &CCheckCombox::checkedStateChange, this, &Config::switch_sta_change);
    }
    timer->start(3000);
}

Config::~Config() {
    timer->stop();
    mythread->wait();
    delete mythread;
    delete button_group;
    delete ui;
    remove_plain_copy();
}

QString Config::plain_copy_path() const {
    return copy_dir && copy_dir->isValid() ? copy_dir->filePath(manager_paths::plain_copy_name)
                                           : QString();
}

bool Config::decrypt_into_copy() {
    const QString copy = plain_copy_path();
    return !copy.isEmpty() && run_script(manager_paths::decrypt_script, copy);
}

void Config::remove_plain_copy() {
    if (!copy_dir) {
        return;
    }
    const QString copy = plain_copy_path();
    if (!copy.isEmpty() && QFile::exists(copy) && !QFile::remove(copy)) {
        qWarning("probe_manager: removing %s failed", qUtf8Printable(copy));
    }
    copy_dir.reset(); // removes the folder with whatever else it holds
}

// ---- editing ----

bool Config::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ui->config || event->type() != QEvent::KeyPress) {
        return QMainWindow::eventFilter(watched, event);
    }
    const int id = button_group->checkedId();
    ui->config->setAttribute(Qt::WA_InputMethodEnabled, id == 6 || id == 12);
    return !key_let_through(id, static_cast<QKeyEvent*>(event)->key());
}

void Config::connect_editor() {
    if (!editor_connection) {
        editor_connection =
            connect(ui->config, &QTextEdit::textChanged, this, &Config::send_to_mythread);
    }
}

void Config::disconnect_editor() {
    if (editor_connection) {
        disconnect(editor_connection);
        editor_connection = {};
    }
}

void Config::radio_checked() {
    // Typing not yet handed over belongs to the item shown until now.
    if (unhanded_edit && shown_id >= 1) {
        send_to_mythread();
        take_worker_result();
    }
    shown_id = button_group->checkedId();
    ui->config->moveCursor(QTextCursor::Start);
    ui->config->setCurrentCharFormat(normal_format);
    disconnect_editor();
    ui->config->setReadOnly(false);
    const int id = shown_id;
    const auto value = d_config.constFind(id);
    // Plain text: a value is shown character for character, never read as markup.
    ui->config->setPlainText(value == d_config.constEnd() ? QString()
                                                          : display_form(id, value.value()));
    unhanded_edit = false;
    connect_editor();
    show_help();
    for (const QString& text : err_texts_of_item(err_map, id)) {
        set_err_str_color(ui->config, text);
    }
}

void Config::show_help() {
    const int id = button_group->checkedId();
    ui->help->setPlainText(help[id >= 1 && id <= 12 ? id : 0]);
}

void Config::send_to_mythread() {
    disconnect_editor();
    take_worker_result(); // a run still pending ends first and keeps its item
    unhanded_edit = false;
    emit textedit(shown_id, ui->config->toPlainText(), s_config, d_config);
    mythread->start();
}

void Config::take_worker_result() {
    mythread->wait();
    const MyThread::result r = mythread->last_result();
    if (r.serial == merged_serial) {
        return;
    }
    merged_serial = r.serial;
    if (r.converted) {
        // Only the item worked on: the maps may have changed since they were handed over.
        s_config.insert(r.id, r.stored);
        d_config.insert(r.id, r.shown);
    }
}

void Config::thread_work_down() {
    take_worker_result();
    connect_editor();
    mythread->quit();
    if (unhanded_edit) {
        send_to_mythread();
    }
}

void Config::finish_edits() {
    if (unhanded_edit && shown_id >= 1) {
        send_to_mythread();
    }
    take_worker_result();
}

// ---- switches ----

void Config::set_fun_switch(QVector<QString>& lines) {
    CCheckBox* const boxes[4] = {ui->sign_sm2, ui->time_check, ui->ill_con_permit, ui->user_change};
    for (const QString& line : lines) {
        for (int k = 0; k < 4; ++k) {
            if (cfg_line_belongs_to(line, func_switch[k]) &&
                ticks_function_box(cfg_line_value(line))) {
                boxes[k]->setCheckState(Qt::Checked);
            }
        }
    }
}

void Config::set_msg_switch(QMap<QString, QList<bool>>& states) {
    for (auto it = states.begin(); it != states.end(); ++it) {
        for (const combo_labels& row : combo_table) {
            if (it.key() != QLatin1String(row.group)) {
                continue;
            }
            auto* combo = findChild<CCheckCombox*>(row.combo);
            combo->setTitle(row.title, true);
            for (qsizetype i = 0; i < it.value().size(); ++i) {
                combo->appendItem(row.labels[i], it.value()[i]);
            }
        }
    }
    for (const combo_labels& row : combo_table) {
        auto* combo = findChild<CCheckCombox*>(row.combo);
        qsizetype longest = 0;
        for (int i = 0; i < combo->count(); ++i) {
            longest = std::max(longest, combo->itemText(i).size());
        }
        // A style sheet that gives the font in pixels leaves no point size (-1) once polished:
        // the size is the one the widget has before its style sheet, the application's.
        int points = combo->font().pointSize();
        if (points <= 0) {
            points = QApplication::font(combo).pointSize();
        }
        combo->view()->setFixedWidth(static_cast<int>((points + 12) * longest * 0.75));
    }
}

void Config::switch_sta_change(int index, bool bChecked, CCheckCombox* p) {
    if (index == 0 || !p) {
        return;
    }
    for (const combo_labels& row : combo_table) {
        const switch_group* group = group_named(row.group);
        if (p->objectName() == QLatin1String(row.combo) && group &&
            static_cast<size_t>(index) <= group->keys.size()) {
            set_switch_line(cfg_lines, group->keys[static_cast<size_t>(index) - 1], bChecked);
        }
    }
}

void Config::fun_switch_change(int state, CCheckBox* p) {
    const CCheckBox* const boxes[4] = {ui->sign_sm2, ui->time_check, ui->ill_con_permit,
                                       ui->user_change};
    for (int k = 0; k < 4; ++k) {
        if (boxes[k] == p) {
            set_switch_line(cfg_lines, func_switch[k], state == Qt::Checked);
        }
    }
}

void Config::show_switch_description() {
    auto* description = new taillog(this);
    description->show();
    description->do_switch_description();
}

// ---- loading and saving ----

int Config::get_cfg() {
    const QString copy = plain_copy_path();
    QFile file(copy);
    if (copy.isEmpty() || !file.exists()) {
        do_err_prompt('e');
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning("probe_manager: opening %s failed: %s", qUtf8Printable(copy),
                 qUtf8Printable(file.errorString()));
        do_err_prompt('o');
        return 0;
    }
    std::fill(std::begin(prefix_count), std::end(prefix_count), 0);
    QTextStream in(&file);
    QStringList text;
    while (!in.atEnd()) {
        text << in.readLine();
    }
    admit_lines(text, cfg_lines, prefix_count);
    file.close();

    FileInfo info;
    info.get_switch_orgsta(cfg_lines, switch_states, copy);
    info.get_org_cfg(cfg_lines, d_config);
    for (auto it = d_config.begin(); it != d_config.end(); ++it) {
        s_config.insert(it.key(), stored_form_of_line_value(it.value()));
    }
    set_fun_switch(cfg_lines);
    set_msg_switch(switch_states);
    return 0;
}

void Config::get_org_md5(const QString& path, QString& md5) {
    if (path.isEmpty() || !QFile::exists(path)) {
        return;
    }
    const QString sum = md5_of_file(path);
    if (sum.size() >= 32) {
        md5 = sum;
    }
}

bool Config::writeTextByStream(const QString& path) {
    if (path.isEmpty() || !QFile::exists(path)) {
        do_err_prompt('e', this);
        return false;
    }
    const QByteArray text = rewrite_lines(cfg_lines, s_config).toUtf8();
    scoped_private_umask private_files;
    // Written beside the copy and renamed over it: a failed write leaves the old copy whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("probe_manager: opening %s for writing failed: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        return false;
    }
    if (file.write(text) != text.size() || !file.commit()) {
        qWarning("probe_manager: writing %s failed: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

void Config::on_pushButton_clicked() {
    finish_edits(); // the last keystrokes belong to this save
    for (int id = 1; id <= 12; ++id) {
        button_group->button(id)->setStyleSheet("color:white");
    }
    const QVector<int> missing = check_saveinfo(s_config);
    if (!missing.isEmpty()) {
        for (int id : missing) {
            button_group->button(id)->setStyleSheet("color:red");
        }
        QMessageBox warning(QMessageBox::Warning, "警告", "红色选项配置不能为空，请配置",
                            QMessageBox::Ok, this);
        warning.exec();
        return;
    }
    err_map.clear();
    check_saveinfo_format(s_config, err_map);
    if (!err_map.isEmpty()) {
        for (auto it = err_map.begin(); it != err_map.end(); ++it) {
            if (QAbstractButton* button = button_group->button(it.key())) {
                button->setStyleSheet("color:red");
            }
        }
        do_err_tip(err_map, ui->config);
        return;
    }

    const QString copy = plain_copy_path();
    if (!writeTextByStream(copy)) {
        show_save_result("保存失败");
        return;
    }
    const QString new_sum = md5_of_file(copy);
    if (!run_script(manager_paths::encrypt_script, copy)) {
        show_save_result("保存失败");
        return;
    }
    // The stored file as this save left it is the watch's reference: only a change after it is
    // another writer's.
    get_org_md5(manager_paths::stored_config, en_md5);
    if (!new_sum.isEmpty() && new_sum != org_md5) {
        cfg_changed = true;
    } else if (new_sum == org_md5) {
        cfg_changed = false;
    }
    decrypt_into_copy();
    show_save_result("保存成功");
}

void Config::show_save_result(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, "结果", text, QMessageBox::Ok, this);
    box.exec();
}

// ---- change watch ----

void Config::timer_out() {
    timer->stop();
    CheckMd5 check;
    check.start();
    check.wait();
    const QString sum = check.sum();
    if (!sum.isEmpty() && sum != en_md5) {
        en_md5 = sum;
        emit enfile_changed(manager_paths::stored_config);
    }
    timer->start(3000);
}

void Config::file_changed(QString file) {
    if (!file.contains(manager_paths::stored_config)) {
        return;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QMessageBox question(QMessageBox::Question, "提示",
                         "检测到配置文件已被网安平台修改，是否同步更新到编辑框？\n"
                         "注意：同步后可能会覆盖您正在做的设置",
                         QMessageBox::NoButton, this);
    QPushButton* yes = question.addButton("是", QMessageBox::AcceptRole);
    question.addButton("否", QMessageBox::RejectRole);
    question.exec();
    if (question.clickedButton() != yes) {
        return;
    }
    finish_edits();
    decrypt_into_copy();
    QFile copy(plain_copy_path());
    if (!copy.open(QIODevice::ReadOnly | QIODevice::Text)) {
        do_err_prompt('o', this);
        return;
    }
    QVector<QString> lines;
    get_base_config(copy, lines);
    QMap<int, QString> fresh;
    FileInfo().get_org_cfg(lines, fresh);
    // Compared in the stored form: an edited item holds its display form in d_config.
    QMap<int, QString> fresh_stored;
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        fresh_stored.insert(it.key(), stored_form_of_line_value(it.value()));
    }
    const QMap<int, QString> diff = get_diff_of_map(s_config, fresh_stored);
    for (auto it = diff.begin(); it != diff.end(); ++it) {
        d_config.insert(it.key(), fresh.value(it.key()));
        s_config.insert(it.key(), it.value());
        emit file_synchronoused();
    }
}

// ---- prompts, buttons, close ----

void Config::do_err_prompt(char kind, QWidget* parent) {
    if (kind != 'e' && kind != 'o') {
        return;
    }
    // Without a parent (at opening) closing the prompt ends the program; over the window (a save
    // or a sync) it must not, or the edits and the plain copy would be lost.
    QApplication::setQuitOnLastWindowClosed(parent == nullptr);
    auto* prompt = new QErrorMessage(parent);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setStyleSheet(
        "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 #5B5F5F, stop: 0.5 "
        "#0C2436,stop: 1.0 #27405A);border-color: #11505C;color:red;font-size:14px;");
    prompt->setModal(true);
    prompt->setWindowTitle("错误提示");
    prompt->showMessage(kind == 'e' ? "配置文件不存在！！请检查后重试"
                                    : "配置文件无法打开！！请检查后重试");
}

void Config::on_pushButton_2_clicked() {
    restart_agent();
}

void Config::on_pushButton_3_clicked() {
    close();
}

void Config::closeEvent(QCloseEvent* event) {
    timer->stop();
    remove_plain_copy();
    if (cfg_changed) {
        QMessageBox question(QMessageBox::Question, "重启",
                             "是否重启Vesk探针？\n注意：配置修改后需要重启探针才能生效",
                             QMessageBox::NoButton);
        QPushButton* yes = question.addButton("是", QMessageBox::AcceptRole);
        question.addButton("否", QMessageBox::RejectRole);
        question.exec();
        center_on_desktop(*this);
        if (question.clickedButton() == yes) {
            restart_agent();
        }
    }
    emit cfg_close(this);
    event->accept();
}
