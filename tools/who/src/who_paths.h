#ifndef WHO_PATHS_H
#define WHO_PATHS_H

/* The C library's record of the current log-in sessions. */
#define WHO_UTMP_PATH "/var/run/utmp"

#endif
