#!/bin/sh
# Decrypts the stored configuration into the plain copy named by $1 (written in place, mode 0600).
# Exits non-zero and leaves no plain copy when the stored file is missing, damaged or foreign.
[ $# -eq 1 ] || { echo "usage: de.sh PLAIN_COPY" >&2; exit 2; }
exec /usr/share/nqx/vesk-cfgcrypt decrypt --key /etc/vesk_nqx/config.key \
    /usr/share/nqx/vesk_config.en "$1"
