// How the agent stops: SIGINT, SIGTERM and SIGQUIT are taken by one waiting thread that logs the
// cause and ends the process at once; SIGSEGV ends it from its handler.
#pragma once

// Blocks the three stop signals in this thread (and so in every thread made after), ignores
// SIGPIPE, installs the SIGSEGV handler and starts the waiting thread; when that thread cannot be
// made, logs it at ERROR and ends the process with EXIT_FAILURE.
void install_signal_handling();

// The NOTICE line for a stop signal, or null for any other signal.
const char* stop_line(int sig);

void handler(int sig);
