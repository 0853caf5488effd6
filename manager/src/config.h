// The configuration window: the agent's twelve item values, chosen with radio buttons and edited
// as text, and its 25 on/off switches; loads the stored configuration through de.sh into a plain
// copy in a private folder, saves it back through en.sh, and watches the stored file for changes
// made by the agent on a device's command.
#pragma once

#include "save_check.h"

#include <QMainWindow>
#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QTemporaryDir>
#include <QTextCharFormat>
#include <QVector>

#include <memory>

class CCheckBox;
class CCheckCombox;
class MyThread;
class QButtonGroup;
class QTimer;

namespace Ui {
class Config;
}

class Config : public QMainWindow {
    Q_OBJECT

public:
    explicit Config(QWidget* parent = nullptr);
    ~Config() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    void do_err_prompt(char kind, QWidget* parent = nullptr);
    void show_help();
    int get_cfg();
    bool writeTextByStream(const QString& path);
    void get_org_md5(const QString& path, QString& md5);
    void set_fun_switch(QVector<QString>& lines);
    void set_msg_switch(QMap<QString, QList<bool>>& states);

    // Where the plain copy lives while the window is open (in a folder of its own).
    QString plain_copy_path() const;

signals:
    void cfg_close(Config* window);
    void textedit(int index, QString buf, QMap<int, QString> s_config, QMap<int, QString> d_config);
    void enfile_changed(QString file);
    void file_synchronoused();

public slots:
    void on_pushButton_clicked();
    void on_pushButton_3_clicked();
    void radio_checked();
    void on_pushButton_2_clicked();
    void send_to_mythread();
    void thread_work_down();
    void switch_sta_change(int index, bool bChecked, CCheckCombox* p);
    void fun_switch_change(int state, CCheckBox* p);
    void show_switch_description();
    void file_changed(QString file);
    void timer_out();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connect_editor();
    void disconnect_editor();
    void take_worker_result();
    void finish_edits();
    bool decrypt_into_copy();
    void remove_plain_copy();
    void show_save_result(const QString& text);

    Ui::Config* ui;
    QButtonGroup* button_group;
    QMap<int, QString> d_config;
    QMap<int, QString> s_config;
    MyThread* mythread;
    QTimer* timer;
    QTextCharFormat normal_format;

    QVector<QString> cfg_lines;
    int prefix_count[48] = {};
    QMap<QString, QList<bool>> switch_states;
    save_errors err_map;
    QString en_md5;
    QString org_md5;
    bool cfg_changed = false;

    std::unique_ptr<QTemporaryDir> copy_dir; // 0700, removed with the window or at quit
    QMetaObject::Connection editor_connection;
    int shown_id = -1;          // the item whose value the editor holds
    bool unhanded_edit = false; // the editor holds typing that no hand-over has carried
    quint64 merged_serial = 0;  // the worker's last hand-over whose result was taken
};
