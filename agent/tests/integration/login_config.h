// The plain configuration of the tests of the log-in monitors: one device on 127.0.0.2:10000,
// log-in, log-out and failed log-in events on, every other monitor off.
#pragma once

inline constexpr const char* login_monitors_config =
    "[SERVER]\nSERVERIP=127.0.0.1\nSERADDR_TCP=127.0.0.2\n"
    "SERPORT_TCP=10000\nTCP_INIT_FIRST=no\nLOGIN=yes\nLOGOUT=yes\n"
    "LOGFAIL=yes\nPTHREAD_OFF=M_NET;M_PORT;M_FILE;M_USB;M_GET_UDP;M_IF;"
    "M_SERIAL;M_CDROM_EXIST;M_CDROM_CHANGE\n";

