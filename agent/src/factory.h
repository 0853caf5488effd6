// The event-processing worker PROCESS_MSG: raw events from the origin list become event lines on
// the destination list, and log-ins and log-outs keep the session table.
#pragma once

#include "main.h"
#include "process.h"
#include "record.h"

#include <pthread.h>

class factory {
public:
    // The worker's instance, made on first use.
    static factory* instance();

    factory();

    // Takes the next raw event into origin_msg, waiting as long as needed.
    void get_msg();
    // 0 with the event line in process.buf; non-zero when the event yields no line.
    int process_msg();
    // Log-ins join the session table and log-outs leave it (only after their line was made).
    void record_msg();
    // Lets the filter judge process.buf and queues it for every device.
    void send_msg();
    // One event, origin_msg, from its fields to the destination list: the three steps above.
    // Returns what process_msg returned.
    int deal_msg();

    msg_st origin_msg;
    Process process;
    Record record;

private:
    class garbage_collect {
    public:
        ~garbage_collect();
    };

    static factory* p;
    static garbage_collect gc;
};
