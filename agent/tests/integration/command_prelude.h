// The shell side of the device-command tests: a fresh SM2 device key whose certificate the agent
// trusts, the device simulator on 127.0.0.2, 127.0.0.3 and 127.0.0.4 (its lines in /tmp/sim.out),
// signed frames sent through it, the replies read back, and the agent started and stopped. For
// scripts given to run_in_namespace, after vesk_testing::shell_prelude; the configuration names
// the three addresses as SERADDR_TCP=127.0.0.2;127.0.0.3/127.0.0.4 on port 10000.
#pragma once

inline constexpr const char* command_prelude = R"sh(
B=$BUILD_DIR
hexof() { od -An -v -tx1 | tr -d ' \n'; }
mkdir -p /usr/share/nqx/certs /tmp/agentdir
openssl genpkey -algorithm SM2 -out /tmp/dev.key 2>/dev/null
openssl genpkey -algorithm SM2 -out /tmp/other.key 2>/dev/null
openssl req -x509 -new -key /tmp/dev.key -sm3 -sigopt distid:1234567812345678 -subj /CN=device \
    -days 3650 -out /usr/share/nqx/certs/device.cer 2>/dev/null
mkfifo /tmp/sim.in
# Every line of the simulator carries the time it was printed.
"$B/testing/device_sim/device_sim" --port 10000 127.0.0.2 127.0.0.3 127.0.0.4 <>/tmp/sim.in 2>&1 |
    while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done >/tmp/sim.out &
wait_for /tmp/sim.out '127.0.0.4 listening' >/dev/null
sim() { echo "$*" >/tmp/sim.in; }
frame() { "$B/testing/command_signer/command_signer" --key /tmp/dev.key "$@" | hexof; }
idhex() { printf '%s' "$1" | hexof; }
send() { # send ADDRESS COMMAND-SIGNER-ARGS...
    local a=$1; shift
    local args=" $* "; args=${args#* --id }; args=${args%% --*}
    [ ${#args} -eq 16 ] || echo "request id '$args' is not 16 bytes"
    sim send "$a" "$(frame "$@")"
}
reply_line() { # reply_line ID [TRIES]: the reply frame that carries request ID
    local h i l; h=$(idhex "$1")
    for i in $(seq ${2:-200}); do
        l=$(grep -m1 " frame .*payload=$h" /tmp/sim.out) && { echo "${l#* }"; return 0; }
        sleep 0.05
    done
    echo none
}
reply_stamp() { # reply_stamp ID: when the simulator printed that reply
    local h i l; h=$(idhex "$1")
    for i in $(seq 400); do
        l=$(grep -m1 " frame .*payload=$h" /tmp/sim.out) && { echo "${l%% *}"; return 0; }
        sleep 0.01
    done
    echo none
}
case_() { # case_ NAME ADDRESS ID COMMAND-SIGNER-ARGS...: sends, prints the reply
    local name=$1 a=$2 id=$3; shift 3
    send "$a" --id "$id" "$@"
    echo "CASE $name $(reply_line "$id")"
}
start_agent() {
    (cd /tmp/agentdir && LANG=C.UTF-8 exec "$AGENT" >/tmp/stdout 2>&1) &
    agent=$!
    wait_for /tmp/sim.out '127.0.0.2 accepted' >/dev/null
    wait_for /tmp/sim.out '127.0.0.3 accepted' >/dev/null
    wait_for /tmp/sim.out '127.0.0.4 accepted' >/dev/null
    wait_for $log 'new device connect' >/dev/null
}
stop_agent() { # ends the agent; prints what a sanitizer reported
    kill $agent; wait $agent 2>/dev/null
    grep -h -A3 'Sanitizer' /tmp/stdout | head -20
}
stored_md5() { md5sum /usr/share/nqx/vesk_config.en | cut -d' ' -f1; }
plain_config() { /usr/share/nqx/de.sh /tmp/peek && cat /tmp/peek; rm -f /tmp/peek; }
edit_config() { # edit_config SED-SCRIPT: rewrites the stored configuration
    /usr/share/nqx/de.sh /tmp/edit && sed -i "$1" /tmp/edit && /usr/share/nqx/en.sh /tmp/edit
    rm -f /tmp/edit
}
use_baseline_script() { # the script given becomes the baseline script, its sum the reference
    cat >/usr/share/nqx/check_server_palde.sh
    md5sum /usr/share/nqx/check_server_palde.sh | cut -d' ' -f1 >/usr/share/nqx/baseline_md5.txt
}
)sh";
