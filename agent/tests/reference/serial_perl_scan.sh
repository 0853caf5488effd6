#!/bin/bash
# The port scan as serial.sh did it in bash and perl before vesk-serial-ports: the reference the
# scan of the program is compared with (serial_monitor_test), line for line.
#   name  the device's name under /dev (ttyS0, ttyUSB0, ttyACM0, ttyAMA0, lp0, parport0)
#   pids  the processes that hold the device open, joined by ',', or NULL when none does
# The processes come from one scan of the open descriptors of /proc. Fails when /dev or /proc
# cannot be read.
set -u -o pipefail
shopt -s nullglob extglob lastpipe

[ -d /dev ] && [ -d /proc/self/fd ] || exit 1

ports=()
for dev in /dev/ttyS+([0-9]) /dev/ttyUSB+([0-9]) /dev/ttyACM+([0-9]) /dev/ttyAMA+([0-9]) \
    /dev/lp+([0-9]) /dev/parport+([0-9]); do
    [ -c "$dev" ] && ports+=("$dev")
done
[ ${#ports[@]} -gt 0 ] || exit 0

# One pass over the open descriptors of every process (perl reads the links without a process
# per link); processes come and go during it, and those that vanish are passed over.
declare -A holders=()
perl -e '
    opendir(my $proc, "/proc") or exit 1;
    for my $pid (grep { /^[0-9]+$/ } readdir($proc)) {
        opendir(my $fds, "/proc/$pid/fd") or next;
        for my $fd (readdir($fds)) {
            my $target = readlink("/proc/$pid/fd/$fd");
            print "$pid $target\n" if defined $target && $target =~ m{^/dev/(tty[SUA]|lp|parport)};
        }
    }' |
    while read -r pid target; do
        list=${holders[$target]-}
        case ",$list," in
        *",$pid,"*) ;;
        *) holders[$target]=${list:+$list,}$pid ;;
        esac
    done || exit 1 # without the scan every port would read as free

for dev in "${ports[@]}"; do
    printf '%s#%s\n' "${dev#/dev/}" "${holders[$dev]:-NULL}"
done
