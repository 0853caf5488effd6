#include "mythread.h"

#include "item_forms.h"

MyThread::MyThread(QObject* parent) : QThread(parent) {}

MyThread::~MyThread() {
    wait();
}

void MyThread::get_info(int id_, QString text_, QMap<int, QString> s_map_,
                        QMap<int, QString> d_map_) {
    std::lock_guard<std::mutex> held(lock);
    id = id_;
    text = text_;
    handed_text = text_;
    s_map = s_map_;
    d_map = d_map_;
    d_map.insert(id, edited_display_form(text));
    converted = false;
    ++serial;
}

void MyThread::run() {
    std::lock_guard<std::mutex> held(lock);
    const std::optional<QString> stored = stored_form(id, text);
    if (!stored) {
        return; // no item selected: nothing is stored and nobody is told
    }
    text = *stored;
    s_map.insert(id, text);
    converted = true;
    emit isdown();
}

MyThread::result MyThread::last_result() const {
    std::lock_guard<std::mutex> held(lock);
    return {id, handed_text, s_map.value(id), d_map.value(id), converted, serial};
}
