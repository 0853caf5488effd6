#!/bin/sh
# Writes the baseline report of this host as XML: the accounts, the password policy, the enabled
# services, the listening ports and the permissions of key files, each with what the baseline
# expects and whether the host meets it.
# usage: check_server_palde.sh ADDRESS MODE REPORT
#   ADDRESS  the agent's dotted IPv4 address, recorded in the report
#   MODE     0 (the full check; the only mode)
#   REPORT   the report's file name (no directory part, ends in .xml), written in the working
#            directory
set -u
export LC_ALL=C

octet='([0-9]|[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])'
usage() {
    echo "check_server_palde.sh: usage: check_server_palde.sh ADDRESS 0 NAME.xml" >&2
    exit 2
}
[ $# -eq 3 ] || usage
echo "$1" | grep -Eqx "$octet(\.$octet){3}" || usage
[ "$2" = 0 ] || usage
case "$3" in
*/* | .* | *[!A-Za-z0-9._-]*) usage ;;
*.xml) ;;
*) usage ;;
esac
address=$1
report=$3

esc() { # XML text of the arguments
    printf '%s' "$*" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' \
        -e 's/"/\&quot;/g' -e "s/'/\&apos;/g"
}
verdict() { # verdict CONDITION-STATUS: pass or fail
    if [ "$1" -eq 0 ]; then echo pass; else echo fail; fi
}

accounts() {
    echo "  <accounts>"
    while IFS=: read -r user _ uid gid _ home shell; do
        [ -n "$user" ] || continue
        login=yes
        case "$shell" in
        */nologin | */false | "") login=no ;;
        esac
        pw=$(awk -F: -v u="$user" '$1 == u { print $2 }' /etc/shadow 2>/dev/null)
        case "$pw" in
        "") password=empty ;;
        '!'* | '*'*) password=locked ;;
        *) password=set ;;
        esac
        ok=0
        [ "$uid" = 0 ] && [ "$user" != root ] && ok=1
        [ "$password" = empty ] && [ "$login" = yes ] && ok=1
        echo "    <account name=\"$(esc "$user")\" uid=\"$(esc "$uid")\" gid=\"$(esc "$gid")\"" \
            "home=\"$(esc "$home")\" shell=\"$(esc "$shell")\" login=\"$login\"" \
            "password=\"$password\" result=\"$(verdict $ok)\"/>"
    done </etc/passwd
    echo "  </accounts>"
}

login_def() { # login_def KEY: its value in /etc/login.defs, or ""
    awk -v k="$1" '$1 == k { v = $2 } END { print v }' /etc/login.defs 2>/dev/null
}
policy_item() { # policy_item NAME VALUE EXPECTED COMPARISON(le|ge)
    ok=1
    if [ -n "$2" ] && [ "$2" -eq "$2" ] 2>/dev/null; then
        case "$4" in
        le) [ "$2" -le "$3" ] && ok=0 ;;
        ge) [ "$2" -ge "$3" ] && ok=0 ;;
        esac
    fi
    echo "    <item name=\"$1\" value=\"$(esc "$2")\" expected=\"$4 $3\" result=\"$(verdict $ok)\"/>"
}
password_policy() {
    echo "  <password_policy>"
    policy_item PASS_MAX_DAYS "$(login_def PASS_MAX_DAYS)" 90 le
    policy_item PASS_MIN_DAYS "$(login_def PASS_MIN_DAYS)" 1 ge
    policy_item PASS_WARN_AGE "$(login_def PASS_WARN_AGE)" 7 ge
    minlen=$(awk -F= '/^[[:space:]]*minlen[[:space:]]*=/ { gsub(/[[:space:]]/, "", $2); v = $2 }
        END { print v }' /etc/security/pwquality.conf 2>/dev/null)
    policy_item minlen "$minlen" 8 ge
    echo "  </password_policy>"
}

services() {
    echo "  <services>"
    if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
        systemctl list-unit-files --type=service --state=enabled --no-legend --no-pager \
            2>/dev/null | awk '{ print $1 }'
    elif [ -d /etc/init.d ]; then
        for s in /etc/init.d/*; do [ -x "$s" ] && echo "${s##*/}"; done
    fi | while read -r name; do
        [ -n "$name" ] && echo "    <service name=\"$(esc "$name")\" state=\"enabled\"/>"
    done
    echo "  </services>"
}

listening_ports() {
    echo "  <listening_ports>"
    ss -H -l -n -t -u 2>/dev/null | while read -r proto _ _ _ local _; do
        port=${local##*:}
        addr=${local%:*}
        echo "    <port protocol=\"$(esc "$proto")\" address=\"$(esc "$addr")\"" \
            "port=\"$(esc "$port")\"/>"
    done
    echo "  </listening_ports>"
}

file_item() { # file_item PATH MOST-PERMITTED-MODE(octal)
    if [ ! -e "$1" ]; then
        echo "    <file path=\"$(esc "$1")\" present=\"no\"/>"
        return
    fi
    mode=$(stat -c %a "$1")
    owner=$(stat -c %U:%G "$1")
    # pass when the file grants nothing beyond the mode allowed and root owns it
    ok=1
    [ $((0$mode & ~0$2 & 07777)) -eq 0 ] && [ "${owner%%:*}" = root ] && ok=0
    echo "    <file path=\"$(esc "$1")\" present=\"yes\" mode=\"$mode\" owner=\"$(esc "$owner")\"" \
        "expected=\"$2\" result=\"$(verdict $ok)\"/>"
}
file_permissions() {
    echo "  <file_permissions>"
    file_item /etc/passwd 644
    file_item /etc/group 644
    file_item /etc/shadow 640
    file_item /etc/gshadow 640
    file_item /etc/sudoers 440
    file_item /etc/ssh/sshd_config 600
    file_item /etc/crontab 644
    file_item /etc/login.defs 644
    echo "  </file_permissions>"
}

{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<baseline address=\"$address\" host=\"$(esc "$(hostname)")\"" \
        "time=\"$(date '+%Y-%m-%d %H:%M:%S')\" mode=\"0\">"
    accounts
    password_policy
    services
    listening_ports
    file_permissions
    echo "</baseline>"
} >"$report"
