// The library's logger: the project's logging facade set up once from the library's own
// configuration file and category. Logging before logger_init (or without a usable
// configuration) writes nothing and is safe.
#pragma once

class vesk_logger {
public:
    static vesk_logger* logger_init();
    ~vesk_logger();

    vesk_logger(const vesk_logger&) = delete;
    vesk_logger& operator=(const vesk_logger&) = delete;

private:
    vesk_logger();
};
