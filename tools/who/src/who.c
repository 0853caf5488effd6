/*
 * who: prints one line for each logged-in user recorded in the login record file.
 *
 * Usage: who COLUMN
 *   "60"  adds the terminal, "X11" when the record has none (a graphical session);
 *   "80"  adds the terminal, "X11" when it equals the host and is not a display (":N");
 *   other values add no terminal column.
 * Each printed field is followed by a tab. Exit status: 0, or 1 when the record file cannot be
 * opened. A wrong number of arguments prints nothing and exits with 0.
 */
#include "who_paths.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

/* The record layout this program relies on: glibc's x86-64 utmp record. */
_Static_assert(sizeof(struct utmp) == 384, "utmp record is 384 bytes");
_Static_assert(offsetof(struct utmp, ut_line) == 8, "ut_line at 8");
_Static_assert(offsetof(struct utmp, ut_user) == 44, "ut_user at 44");
_Static_assert(offsetof(struct utmp, ut_host) == 76, "ut_host at 76");
_Static_assert(offsetof(struct utmp, ut_tv.tv_sec) == 340, "ut_tv.tv_sec at 340");
_Static_assert(sizeof(((struct utmp*)0)->ut_tv.tv_sec) == 4, "ut_tv.tv_sec is 32 bits");

enum terminal_rule { TERMINAL_NONE, TERMINAL_EMPTY_IS_X11, TERMINAL_HOST_IS_X11 };

#define FIELD_WIDTH(field) ((int)sizeof(((struct utmp*)0)->field))

static enum terminal_rule terminal_rule_for(const char* argument) {
    if (strcmp(argument, "60") == 0)
        return TERMINAL_EMPTY_IS_X11;
    if (strcmp(argument, "80") == 0)
        return TERMINAL_HOST_IS_X11;
    return TERMINAL_NONE;
}

/* Text fields are NUL-terminated only when shorter than their width. */
static void print_text(const char* text, int width) {
    printf("%.*s\t", width, text);
}

static int same_text(const char* a, size_t a_width, const char* b, size_t b_width) {
    size_t a_length = strnlen(a, a_width);
    return a_length == strnlen(b, b_width) && memcmp(a, b, a_length) == 0;
}

static int terminal_is_x11(const struct utmp* record, enum terminal_rule rule) {
    if (rule == TERMINAL_EMPTY_IS_X11)
        return record->ut_line[0] == '\0';
    return record->ut_line[0] != ':' && same_text(record->ut_line, sizeof record->ut_line,
                                                  record->ut_host, sizeof record->ut_host);
}

static void print_terminal(const struct utmp* record, enum terminal_rule rule) {
    if (rule == TERMINAL_NONE)
        return;
    if (terminal_is_x11(record, rule))
        fputs("X11\t", stdout);
    else
        print_text(record->ut_line, FIELD_WIDTH(ut_line));
}

static void print_time(int32_t seconds) {
    char text[64] = {0};
    time_t when = seconds; /* sign-extended: times before 1970 stay before 1970 */
    const struct tm* local = localtime(&when);

    if (local != NULL)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
    printf("%s\t", text);
}

static void print_record(const struct utmp* record, enum terminal_rule rule) {
    print_text(record->ut_user, FIELD_WIDTH(ut_user));
    print_terminal(record, rule);
    print_time(record->ut_tv.tv_sec);
    if (record->ut_host[0] != '\0')
        print_text(record->ut_host, FIELD_WIDTH(ut_host));
    putchar('\n');
}

static void list_sessions(int fd, enum terminal_rule rule) {
    struct utmp record;

    /* A short read is a partial last record (or an error): the buffer then still holds bytes of
     * the previous record, so only whole records are listed. */
    while (read(fd, &record, sizeof record) == (ssize_t)sizeof record) {
        if (record.ut_type == USER_PROCESS)
            print_record(&record, rule);
    }
}

int main(int argc, char** argv) {
    int fd;

    if (argc != 2)
        return 0;
    fd = open(WHO_UTMP_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    list_sessions(fd, terminal_rule_for(argv[1]));
    close(fd);
    return 0;
}
