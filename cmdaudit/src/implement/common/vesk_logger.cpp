#include "vesk_logger.h"

#include "qmt_paths.h"
#include "vesk_log.h"

vesk_logger* vesk_logger::logger_init() {
    static vesk_logger the_logger;
    return &the_logger;
}

// Without a readable configuration the library logs nothing: there is nobody to tell.
vesk_logger::vesk_logger() {
    (void)vesk_log::init(qmt_paths::zlog_conf, qmt_paths::log_category);
}

vesk_logger::~vesk_logger() {
    vesk_log::fini();
}
