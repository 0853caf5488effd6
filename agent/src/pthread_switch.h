// The thread table: which worker each row starts, and the starter that runs and joins them.
#pragma once

#include <pthread.h>
#include <string>
#include <vector>

typedef void* (*run_monitor)(void*);

struct run_config_switch {
    char config[20];
    run_monitor run_it; // null ends the table
};

inline constexpr int thread_table_rows = 15;
extern const run_config_switch thread_table[thread_table_rows];

class pthread_swicth {
public:
    // `off` holds the row names not to start (exact, case-sensitive names).
    explicit pthread_swicth(std::vector<std::string> off);

    // Starts every row not switched off, in table order, then joins them in table order.
    // Returns 1 after the joins, 0 when a thread could not be created (nothing joined).
    int pthread_start();

private:
    bool switched_off(const char* row) const;

    pthread_t pthread_id[thread_table_rows] = {};
    run_config_switch pthread_off[thread_table_rows];
    int arg[thread_table_rows] = {};
    std::vector<std::string> off_names;
};
