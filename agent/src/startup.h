// The start-up steps of main, in the order they run.
#pragma once

void print_start_banner();
void print_monitor_banner();
int init(); // conlock, queue, configuration, device connections
int start_monitors();

void init_msg_queue();
void read_config_info();
void init_tcp();
