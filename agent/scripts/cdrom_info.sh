#!/bin/bash
# Prints the host's CD-ROM drives, one line each: id#name#status
#   id      the drive's device number (major:minor) from sysfs
#   name    the kernel's name of the drive (sr0)
#   status  "mount" while the drive or one of its partitions is the source of a mount in the
#           caller's mount table, "unmount" otherwise
# A drive is a block device of /sys/block named srN or whose device reports SCSI type 5 (a
# CD/DVD drive). Reads only; two runs may overlap. Fails when sysfs or the mount table cannot
# be read.
set -u
shopt -s nullglob extglob

sys_block=/sys/block
[ -d "$sys_block" ] && [ -r /proc/self/mounts ] || exit 1

declare -A mounted=()
while read -r source _; do
    mounted[$source]=1
done </proc/self/mounts

is_cdrom() { # is_cdrom DIR NAME
    local type=""
    [[ $2 == sr+([0-9]) ]] && return 0
    [ -r "$1/device/type" ] && read -r type <"$1/device/type"
    [ "$type" = 5 ]
}

is_mounted() { # is_mounted DIR NAME
    local part
    [ -n "${mounted[/dev/$2]+x}" ] && return 0
    for part in "$1"/"$2"*; do
        [ -n "${mounted[/dev/${part##*/}]+x}" ] && return 0
    done
    return 1
}

for dir in "$sys_block"/*; do
    name=${dir##*/}
    is_cdrom "$dir" "$name" || continue
    id=""
    [ -r "$dir/dev" ] && read -r id <"$dir/dev"
    if is_mounted "$dir" "$name"; then
        status=mount
    else
        status=unmount
    fi
    printf '%s#%s#%s\n' "$id" "$name" "$status"
done
