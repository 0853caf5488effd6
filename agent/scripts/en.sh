#!/bin/sh
# Encrypts the plain copy named by $1 into the stored configuration, through a temporary file
# renamed over it, so a crash leaves the old stored file or the new one.
[ $# -eq 1 ] || { echo "usage: en.sh PLAIN_COPY" >&2; exit 2; }
exec /usr/share/nqx/vesk-cfgcrypt encrypt --key /etc/vesk_nqx/config.key \
    "$1" /usr/share/nqx/vesk_config.en
