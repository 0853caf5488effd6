// The thread functions of the thread table, one per worker; each is started with a null argument.
#pragma once

void* run_msg_factory(void*);          // PROCESS_MSG: raw events -> event lines
void* run_tcp_send(void*);             // SEND_MSG: event lines and replies -> devices
void* run_monitor_log(void*);          // M_LOGIN
void* run_monitor_logfailed(void*);    // M_LOGFAIL
void* run_monitor_if(void*);           // M_IF
void* run_monitor_net_traffic(void*);  // M_NET
void* run_monitor_port(void*);         // M_PORT
void* run_monitor_file(void*);         // M_FILE
void* run_monitor_serial(void*);       // M_SERIAL
void* run_monitor_cdrom_add(void*);    // M_CDROM_EXIST
void* run_monitor_cdrom_change(void*); // M_CDROM_CHANGE
void* run_monitor_usb(void*);          // M_USB
void* run_service_agent(void*);        // SERVICE_AGENT: device commands, connection watch
void* run_monitor_get_udp(void*);      // M_GET_UDP: local audit and account datagrams
