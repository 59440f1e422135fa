#!/usr/bin/env bash
# Starts and stops the real servers the integration tests talk to: PostgreSQL 15,
# MariaDB and OpenSSH, each on a free 127.0.0.1 port, all state under one
# directory the caller created (mktemp -d). Must run as root.
#
#   scripts/services.sh start DIR   start all three, write DIR/env.sh
#   scripts/services.sh stop DIR    stop them by the pids recorded under DIR
#   scripts/services.sh env DIR     print the path of DIR/env.sh
#
# Layout under DIR:
#   env.sh         export lines for the tests (TAVRINO_*)
#   tls/           throw-away CA, server cert (DNS:localhost only), client cert
#   pg/ pgsock/    PostgreSQL data directory and unix socket directory
#   my/ myrun/     MariaDB data directory; socket, pid file and tmpdir
#   ssh/           sshd_config, host keys, client keys, known_hosts files
#   log/           server logs
#
# Servers are stopped only by the pids recorded under DIR, and only if the
# process's command line names DIR, so other instances on the machine (a
# developer's own, or another test run) are never touched.
set -euo pipefail

readonly PG_BIN=/usr/lib/postgresql/15/bin
readonly MARIADBD=/usr/sbin/mariadbd
readonly SSHD=/usr/sbin/sshd
readonly PYTHON=/usr/bin/python3
readonly WAIT_SECONDS=30
readonly STOP_SECONDS=15
# The key user is shared by every run (its authorized keys file lives under
# each run's DIR); the password user is made per run, because a password is
# per account and parallel runs would otherwise overwrite each other's.
readonly SSH_KEY_USER=tavrino-ssh-key
readonly SSH_KEY_USER_HOME=/var/lib/tavrino-ssh-key
readonly SSH_PW_USER_PREFIX=tavrino-pw-
readonly USERS_LOCK=/run/lock/tavrino-services.lock

readonly PG_USER=tavrino
readonly PG_TLS_USER=tavrino_tls
readonly PG_CERT_USER=tavrino_cert
readonly MY_USER=tavrino
readonly MY_TLS_USER=tavrino_tls
readonly DB1=tavrino_test
readonly DB2=tavrino_test2

say() { printf 'services: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

usage() {
    echo "usage: $0 start|stop|env DIR" >&2
    exit 2
}

# Single-quoted for sh: ' becomes '\''.
shell_quote() {
    local s=$1
    printf "'%s'" "${s//\'/\'\\\'\'}"
}

show_log() {
    local file=$1
    if [[ -s $file ]]; then
        say "last lines of $file:"
        tail -n 40 "$file" | sed 's/^/    /' >&2
    fi
}

resolve_dir() {
    local dir=$1
    [[ -d $dir ]] || die "$dir is not a directory"
    dir=$(realpath -e -- "$dir")
    # Paths go into config files unquoted and into socket addresses, so keep
    # them plain and short.
    [[ $dir =~ ^/[A-Za-z0-9._/+-]+$ ]] || die "$dir: use a plain path (letters, digits, ._+-/)"
    (( ${#dir} <= 60 )) || die "$dir: path too long for unix sockets (keep it under 60 characters)"
    printf '%s' "$dir"
}

random_secret() { openssl rand -hex 12; }

# free_port VAR: sets VAR to a port nobody listens on right now and not one
# handed out earlier in this run. (It sets a variable rather than printing, so
# that the list of handed-out ports survives; $(...) would run it in a
# subshell.) The window between picking and binding is closed by retrying on
# "Address already in use" in each start_* function.
USED_PORTS=" "
free_port() {
    local port
    while :; do
        port=$("$PYTHON" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
        [[ $USED_PORTS == *" $port "* ]] || break
    done
    USED_PORTS+="$port "
    printf -v "$1" '%s' "$port"
}

# --- processes ---------------------------------------------------------------

# Running and not a zombie (a stopped daemon lingers as a zombie for a while
# when nothing reaps it).
alive() {
    local pid=$1 stat
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != [ZX] ]]
}

# The process's command line names DIR: guards against a recycled pid.
ours() {
    local pid=$1
    alive "$pid" || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$DIR/"
}

descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

wait_gone() {
    local deadline=$((SECONDS + $1)) pid
    shift
    while (( SECONDS < deadline )); do
        for pid in "$@"; do
            if alive "$pid"; then
                sleep 0.1
                continue 2
            fi
        done
        return 0
    done
    return 1
}

# stop_pid NAME PID SIGNAL [with-children]: signal PID (and, for sshd, its
# session processes), wait, then SIGKILL whatever is left.
stop_pid() {
    local name=$1 pid=$2 sig=$3 children=${4:-} kids=() k
    ours "$pid" || return 0
    mapfile -t kids < <(descendants "$pid")
    kill "-$sig" "$pid" 2>/dev/null || true
    if [[ $children ]]; then
        for k in "${kids[@]}"; do kill -TERM "$k" 2>/dev/null || true; done
    fi
    if ! wait_gone "$STOP_SECONDS" "$pid" "${kids[@]}"; then
        say "$name (pid $pid) did not stop in ${STOP_SECONDS}s; killing it"
        kill -KILL "$pid" 2>/dev/null || true
        for k in "${kids[@]}"; do alive "$k" && kill -KILL "$k" 2>/dev/null; done
        wait_gone 5 "$pid" "${kids[@]}" || say "$name (pid $pid) still there after SIGKILL"
    fi
}

read_pid() {
    if [[ -r $1 ]]; then
        head -n 1 "$1" 2>/dev/null || true
    fi
}

stop_all() {
    local pid name
    # sshd first: its sessions may be forwarding into the databases.
    pid=$(read_pid "$DIR/ssh/sshd.pid")
    [[ $pid ]] && stop_pid sshd "$pid" TERM with-children
    pid=$(read_pid "$DIR/ssh/launch.pid")
    [[ $pid ]] && stop_pid sshd "$pid" TERM with-children

    for pid in "$(read_pid "$DIR/myrun/mariadb.pid")" "$(read_pid "$DIR/myrun/launch.pid")"; do
        [[ $pid ]] && stop_pid mariadbd "$pid" TERM
    done

    # SIGINT is PostgreSQL's fast shutdown: roll back open sessions and exit.
    pid=$(read_pid "$DIR/pg/postmaster.pid")
    [[ $pid ]] && stop_pid postgres "$pid" INT

    if [[ -r $DIR/ssh/pw_user ]]; then
        name=$(<"$DIR/ssh/pw_user")
        if [[ $name == "$SSH_PW_USER_PREFIX"* ]] && id -u "$name" >/dev/null 2>&1; then
            userdel -f "$name" 2>/dev/null || say "could not remove user $name"
        fi
    fi
    return 0
}

# --- TLS -----------------------------------------------------------------------

make_tls() {
    local t=$DIR/tls serial
    mkdir -p "$t"
    chmod 0755 "$t"
    (
        umask 077
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 \
            -keyout "$t/ca.key" -out "$t/ca.crt" -subj "/CN=Tavrino Test CA" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign"
        openssl req -newkey rsa:2048 -nodes -keyout "$t/server.key" -out "$t/server.csr" \
            -subj "/CN=localhost"
        openssl req -newkey rsa:2048 -nodes -keyout "$t/client.key" -out "$t/client.csr" \
            -subj "/CN=$PG_CERT_USER"
    )
    # DNS:localhost and nothing else: verify-full to "localhost" must pass and
    # to "127.0.0.1" must fail.
    cat >"$t/server.ext" <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
EOF
    cat >"$t/client.ext" <<EOF
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
EOF
    for name in server client; do
        serial=0x$(openssl rand -hex 8)
        openssl x509 -req -in "$t/$name.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" \
            -set_serial "$serial" -days 30 -extfile "$t/$name.ext" -out "$t/$name.crt"
    done
    rm -f "$t"/*.csr "$t"/*.ext
    chmod 0644 "$t/ca.crt" "$t/server.crt" "$t/client.crt"
    chmod 0600 "$t/ca.key" "$t/server.key" "$t/client.key"
}

# --- PostgreSQL ------------------------------------------------------------------

init_pg() {
    local pwfile=$DIR/pgsock/.pw
    mkdir -p "$DIR/pg" "$DIR/pgsock"
    chown postgres:postgres "$DIR/pg" "$DIR/pgsock"
    chmod 0700 "$DIR/pg"
    chmod 0755 "$DIR/pgsock"
    (umask 077 && printf '%s\n' "$PG_PASSWORD" >"$pwfile")
    chown postgres:postgres "$pwfile"
    runuser -u postgres -- "$PG_BIN/initdb" -D "$DIR/pg" -U "$PG_USER" --pwfile="$pwfile" \
        --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 --no-sync --no-instructions
    rm -f "$pwfile"
}

configure_pg() {
    install -o postgres -g postgres -m 0600 "$DIR/tls/server.key" "$DIR/pg/server.key"
    cat >>"$DIR/pg/postgresql.conf" <<EOF

# Written by scripts/services.sh: a throw-away server for the tests.
listen_addresses = '127.0.0.1'
unix_socket_directories = '$DIR/pgsock'
ssl = on
ssl_cert_file = '$DIR/tls/server.crt'
ssl_key_file = 'server.key'
ssl_ca_file = '$DIR/tls/ca.crt'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    # First match wins: the TLS user only over TLS, the certificate user only
    # with a client certificate.
    cat >"$DIR/pg/pg_hba.conf" <<EOF
# TYPE     DATABASE  USER             ADDRESS       METHOD
local      all       all                            scram-sha-256
hostssl    all       $PG_CERT_USER    127.0.0.1/32  cert
hostnossl  all       $PG_CERT_USER    127.0.0.1/32  reject
hostssl    all       $PG_TLS_USER     127.0.0.1/32  scram-sha-256
hostnossl  all       $PG_TLS_USER     127.0.0.1/32  reject
host       all       all              127.0.0.1/32  scram-sha-256
EOF
    chown postgres:postgres "$DIR/pg/pg_hba.conf"
    install -o postgres -g postgres -m 0600 /dev/null "$DIR/log/postgresql.log"
}

pg_sql() {
    PGPASSWORD=$PG_PASSWORD "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 \
        -h "$DIR/pgsock" -p "$PG_PORT" -U "$PG_USER" "$@"
}

start_pg() {
    local attempt log=$DIR/log/postgresql.log deadline
    for attempt in 1 2 3; do
        free_port PG_PORT
        # The last setting in the file wins, so a retry just appends.
        echo "port = $PG_PORT" >>"$DIR/pg/postgresql.conf"
        if runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$DIR/pg" -l "$log" -s -w \
            -t "$WAIT_SECONDS" start >>"$DIR/log/pg_ctl.log" 2>&1; then
            break
        fi
        if (( attempt < 3 )) && grep -q 'Address already in use' "$log"; then
            continue
        fi
        show_log "$DIR/log/pg_ctl.log"
        show_log "$log"
        die "PostgreSQL did not start"
    done

    pg_sql -d postgres <<EOF
CREATE ROLE $PG_TLS_USER LOGIN PASSWORD '$PG_TLS_PASSWORD';
CREATE ROLE $PG_CERT_USER LOGIN;
CREATE DATABASE $DB1 OWNER $PG_USER;
CREATE DATABASE $DB2 OWNER $PG_USER;
BEGIN;
CREATE EXTENSION citext;
ROLLBACK;
EOF
    for db in "$DB1" "$DB2"; do
        pg_sql -d "$db" -c "GRANT USAGE, CREATE ON SCHEMA public TO $PG_TLS_USER, $PG_CERT_USER"
    done

    deadline=$((SECONDS + WAIT_SECONDS))
    until PGPASSWORD=$PG_PASSWORD "$PG_BIN/psql" -X -q -At -w \
        "host=127.0.0.1 port=$PG_PORT user=$PG_USER dbname=$DB1 sslmode=require connect_timeout=3" \
        -c 'SELECT 1' >/dev/null 2>&1; do
        if (( SECONDS >= deadline )); then
            show_log "$log"
            die "PostgreSQL does not accept logins on 127.0.0.1:$PG_PORT"
        fi
        sleep 0.2
    done
    say "postgresql $("$PG_BIN/postgres" -V | awk '{print $3}') on 127.0.0.1:$PG_PORT (tls, socket $DIR/pgsock)"
}

# --- MariaDB ---------------------------------------------------------------------

init_my() {
    mkdir -p "$DIR/my" "$DIR/myrun/tmp"
    chmod 0755 "$DIR/myrun"
    mariadb-install-db --no-defaults --user=root --datadir="$DIR/my" \
        --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve
}

my_root() {
    mariadb --no-defaults --socket="$DIR/myrun/mariadb.sock" -u root "$@"
}

start_my() {
    local attempt log=$DIR/log/mariadb.log pid deadline
    for attempt in 1 2 3; do
        free_port MY_PORT
        : >"$log"
        setsid "$MARIADBD" --no-defaults --user=root \
            --datadir="$DIR/my" \
            --socket="$DIR/myrun/mariadb.sock" \
            --pid-file="$DIR/myrun/mariadb.pid" \
            --tmpdir="$DIR/myrun/tmp" \
            --log-error="$log" \
            --port="$MY_PORT" --bind-address=127.0.0.1 --skip-name-resolve \
            --ssl-ca="$DIR/tls/ca.crt" --ssl-cert="$DIR/tls/server.crt" \
            --ssl-key="$DIR/tls/server.key" \
            --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
            --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 \
            --skip-log-bin \
            </dev/null >>"$log" 2>&1 &
        pid=$!
        echo "$pid" >"$DIR/myrun/launch.pid"
        deadline=$((SECONDS + WAIT_SECONDS))
        while ! my_root -e 'SELECT 1' >/dev/null 2>&1; do
            if ! alive "$pid" || (( SECONDS >= deadline )); then
                break
            fi
            sleep 0.2
        done
        if alive "$pid" && my_root -e 'SELECT 1' >/dev/null 2>&1; then
            break
        fi
        if alive "$pid"; then
            stop_pid mariadbd "$pid" TERM
        elif (( attempt < 3 )) && grep -q 'Address already in use' "$log"; then
            continue
        fi
        show_log "$log"
        die "MariaDB did not start"
    done

    # mariadbd starts without TLS, only logging a warning, when it cannot load
    # the certificates; the tests need it on.
    if [[ $(my_root -N -B -e 'SELECT @@have_ssl') != YES ]]; then
        show_log "$log"
        die "MariaDB started without TLS"
    fi

    local h sql="DROP USER IF EXISTS ''@'localhost';"
    for h in 127.0.0.1 localhost %; do
        sql+="
CREATE USER '$MY_USER'@'$h' IDENTIFIED BY '$MY_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$MY_USER'@'$h' WITH GRANT OPTION;
CREATE USER '$MY_TLS_USER'@'$h' IDENTIFIED BY '$MY_TLS_PASSWORD' REQUIRE SSL;
GRANT ALL PRIVILEGES ON \`$DB1\`.* TO '$MY_TLS_USER'@'$h';
GRANT ALL PRIVILEGES ON \`$DB2\`.* TO '$MY_TLS_USER'@'$h';"
    done
    sql+="
CREATE DATABASE \`$DB1\`;
CREATE DATABASE \`$DB2\`;
FLUSH PRIVILEGES;"
    my_root <<<"$sql"

    deadline=$((SECONDS + WAIT_SECONDS))
    until MYSQL_PWD=$MY_PASSWORD mariadb --no-defaults --protocol=TCP -h 127.0.0.1 \
        -P "$MY_PORT" -u "$MY_USER" --connect-timeout=3 -e 'SELECT 1' "$DB1" >/dev/null 2>&1; do
        if (( SECONDS >= deadline )); then
            show_log "$log"
            die "MariaDB does not accept logins on 127.0.0.1:$MY_PORT"
        fi
        sleep 0.2
    done
    say "mariadb $(my_root -N -B -e 'SELECT VERSION()') on 127.0.0.1:$MY_PORT (tls, socket $DIR/myrun/mariadb.sock)"
}

# --- OpenSSH ---------------------------------------------------------------------

make_ssh_keys() {
    local s=$DIR/ssh
    mkdir -p "$s/client" "$s/wrong" "$s/authorized_keys" "$s/home"
    chmod 0755 "$s" "$s/authorized_keys" "$s/home"
    chmod 0700 "$s/client" "$s/wrong"
    # RSA generation is the slow part; run the keys side by side.
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$s/ssh_host_ed25519_key" &
    ssh-keygen -q -t rsa -b 3072 -N '' -C '' -f "$s/ssh_host_rsa_key" &
    ssh-keygen -q -t ed25519 -N '' -C tavrino-test -f "$s/client/id_ed25519" &
    ssh-keygen -q -t rsa -b 3072 -N '' -C tavrino-test -f "$s/client/id_rsa" &
    # Unrelated keys for the host-key-mismatch case, one of each type the
    # server offers, so the mismatch is reported whichever type is negotiated.
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$s/wrong/ed25519" &
    ssh-keygen -q -t rsa -b 3072 -N '' -C '' -f "$s/wrong/rsa" &
    local pid failed=0
    for pid in $(jobs -p); do wait "$pid" || failed=1; done
    (( failed == 0 )) || die "ssh-keygen failed"
    cat "$s/client/id_ed25519.pub" "$s/client/id_rsa.pub" >"$s/authorized_keys/$SSH_KEY_USER"
    chmod 0644 "$s/authorized_keys/$SSH_KEY_USER"
}

# Users are shared machine state: serialise with other runs, create the key
# user once, make this run's password user, and drop password users whose
# run directory is gone (a run that was never stopped).
make_ssh_users() {
    (
        flock -w 60 9 || die "could not lock $USERS_LOCK"
        local name home
        while IFS=: read -r name _ _ _ _ home _; do
            if [[ $name == "$SSH_PW_USER_PREFIX"* && ! -d $home ]]; then
                userdel -f "$name" 2>/dev/null || true
            fi
        done </etc/passwd

        if ! id -u "$SSH_KEY_USER" >/dev/null 2>&1; then
            useradd --system --shell /bin/sh --home-dir "$SSH_KEY_USER_HOME" --create-home \
                --comment "Tavrino test (ssh key login)" "$SSH_KEY_USER"
        fi
        # "*" rather than useradd's "!": without PAM, sshd refuses key logins
        # to accounts whose password field starts with "!".
        usermod --shell /bin/sh --password '*' "$SSH_KEY_USER"

        useradd --system --shell /bin/sh --home-dir "$DIR/ssh/home/$SSH_PW_USER" --create-home \
            --comment "Tavrino test (ssh password login)" "$SSH_PW_USER"
        echo "$SSH_PW_USER" >"$DIR/ssh/pw_user"
        printf '%s:%s\n' "$SSH_PW_USER" "$SSH_PASSWORD" | chpasswd
    ) 9>>"$USERS_LOCK"
}

write_sshd_config() {
    local s=$DIR/ssh
    cat >"$s/sshd_config" <<EOF
# Written by scripts/services.sh: a throw-away server for the tests.
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $s/ssh_host_ed25519_key
HostKey $s/ssh_host_rsa_key
PidFile $s/sshd.pid
AllowUsers $SSH_KEY_USER $SSH_PW_USER
PermitRootLogin no
AuthorizedKeysFile $s/authorized_keys/%u
AuthorizedPrincipalsFile none
# The key files sit under a temporary directory in /tmp, which is world
# writable; strict mode checks would refuse them.
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication yes
PermitEmptyPasswords no
KbdInteractiveAuthentication no
HostbasedAuthentication no
# Without PAM sshd checks /etc/shadow itself, which works when it runs as root.
UsePAM no
AllowTcpForwarding yes
AllowAgentForwarding no
X11Forwarding no
PermitTunnel no
PrintMotd no
UseDNS no
LoginGraceTime 30
MaxStartups 64:30:128
LogLevel VERBOSE
EOF
}

ssh_key_login() {
    ssh -F /dev/null -o BatchMode=yes -o IdentitiesOnly=yes -o IdentityFile="$1" \
        -o UserKnownHostsFile="$DIR/ssh/known_hosts" -o GlobalKnownHostsFile=/dev/null \
        -o StrictHostKeyChecking=yes -o ConnectTimeout=3 -o LogLevel=ERROR \
        -p "$SSH_PORT" "$SSH_KEY_USER@127.0.0.1" true </dev/null
}

start_ssh() {
    local s=$DIR/ssh log=$DIR/log/sshd.log attempt pid deadline
    mkdir -p /run/sshd
    chmod 0755 /run/sshd
    for attempt in 1 2 3; do
        free_port SSH_PORT
        write_sshd_config
        if ! "$SSHD" -t -f "$s/sshd_config" >>"$log" 2>&1; then
            show_log "$log"
            die "sshd rejects its configuration"
        fi
        {
            printf '[127.0.0.1]:%s %s\n' "$SSH_PORT" "$(cut -d' ' -f1,2 "$s/ssh_host_ed25519_key.pub")"
            printf '[127.0.0.1]:%s %s\n' "$SSH_PORT" "$(cut -d' ' -f1,2 "$s/ssh_host_rsa_key.pub")"
        } >"$s/known_hosts"
        {
            printf '[127.0.0.1]:%s %s\n' "$SSH_PORT" "$(cut -d' ' -f1,2 "$s/wrong/ed25519.pub")"
            printf '[127.0.0.1]:%s %s\n' "$SSH_PORT" "$(cut -d' ' -f1,2 "$s/wrong/rsa.pub")"
        } >"$s/known_hosts_wrong"
        chmod 0644 "$s/known_hosts" "$s/known_hosts_wrong"

        rm -f "$s/sshd.pid"
        : >"$log"
        # Without -D sshd detaches itself, closes our descriptors and writes
        # PidFile once it listens.
        # shellcheck disable=SC2094 # -E appends to the log, as does our redirection
        if ! "$SSHD" -f "$s/sshd_config" -E "$log" </dev/null >>"$log" 2>&1; then
            show_log "$log"
            die "sshd did not start"
        fi
        deadline=$((SECONDS + WAIT_SECONDS))
        pid=
        while (( SECONDS < deadline )); do
            pid=$(read_pid "$s/sshd.pid")
            [[ $pid ]] && break
            # It logs and exits when it cannot bind.
            grep -q 'Cannot bind any address' "$log" && break
            sleep 0.1
        done
        if [[ $pid ]]; then
            break
        fi
        if (( attempt < 3 )) && grep -q 'Address already in use' "$log"; then
            continue
        fi
        show_log "$log"
        die "sshd did not start listening"
    done

    until ssh_key_login "$s/client/id_ed25519" 2>>"$DIR/log/ssh-client.log"; do
        if ! alive "$pid" || (( SECONDS >= deadline )); then
            show_log "$DIR/log/ssh-client.log"
            show_log "$log"
            die "sshd does not accept key logins on 127.0.0.1:$SSH_PORT"
        fi
        sleep 0.2
    done
    say "openssh $(ssh -V 2>&1 | sed 's/^OpenSSH_\([^ ,]*\).*/\1/') on 127.0.0.1:$SSH_PORT (users $SSH_PW_USER, $SSH_KEY_USER)"
}

# --- env.sh ----------------------------------------------------------------------

write_env() {
    local tmp=$DIR/env.sh.tmp
    emit() { printf 'export %s=%s\n' "$1" "$(shell_quote "$2")"; }
    (
        umask 077
        {
            echo "# Written by scripts/services.sh start; source it before running the tests."
            emit TAVRINO_TEST_TMP "$DIR"
            emit TAVRINO_CA_CERT "$DIR/tls/ca.crt"
            emit TAVRINO_PG_HOST 127.0.0.1
            emit TAVRINO_PG_PORT "$PG_PORT"
            emit TAVRINO_PG_USER "$PG_USER"
            emit TAVRINO_PG_PASSWORD "$PG_PASSWORD"
            emit TAVRINO_PG_DB "$DB1"
            emit TAVRINO_PG_DB2 "$DB2"
            emit TAVRINO_PG_TLS_USER "$PG_TLS_USER"
            emit TAVRINO_PG_TLS_PASSWORD "$PG_TLS_PASSWORD"
            emit TAVRINO_PG_CERT_USER "$PG_CERT_USER"
            emit TAVRINO_PG_CLIENT_CERT "$DIR/tls/client.crt"
            emit TAVRINO_PG_CLIENT_KEY "$DIR/tls/client.key"
            emit TAVRINO_PG_SOCKET_DIR "$DIR/pgsock"
            emit TAVRINO_PG_BIN "$PG_BIN"
            emit TAVRINO_MY_HOST 127.0.0.1
            emit TAVRINO_MY_PORT "$MY_PORT"
            emit TAVRINO_MY_USER "$MY_USER"
            emit TAVRINO_MY_PASSWORD "$MY_PASSWORD"
            emit TAVRINO_MY_DB "$DB1"
            emit TAVRINO_MY_DB2 "$DB2"
            emit TAVRINO_MY_TLS_USER "$MY_TLS_USER"
            emit TAVRINO_MY_TLS_PASSWORD "$MY_TLS_PASSWORD"
            emit TAVRINO_MY_SOCKET "$DIR/myrun/mariadb.sock"
            emit TAVRINO_SSH_HOST 127.0.0.1
            emit TAVRINO_SSH_PORT "$SSH_PORT"
            emit TAVRINO_SSH_PW_USER "$SSH_PW_USER"
            emit TAVRINO_SSH_PASSWORD "$SSH_PASSWORD"
            emit TAVRINO_SSH_KEY_USER "$SSH_KEY_USER"
            emit TAVRINO_SSH_KEY_ED25519 "$DIR/ssh/client/id_ed25519"
            emit TAVRINO_SSH_KEY_RSA "$DIR/ssh/client/id_rsa"
            emit TAVRINO_SSH_KNOWN_HOSTS "$DIR/ssh/known_hosts"
            emit TAVRINO_SSH_KNOWN_HOSTS_WRONG "$DIR/ssh/known_hosts_wrong"
            emit TAVRINO_SSH_LOG "$DIR/log/sshd.log"
        } >"$tmp"
    )
    # Appears whole or not at all: its presence means every server is up.
    mv -f "$tmp" "$DIR/env.sh"
}

# --- commands --------------------------------------------------------------------

# Runs a setup step in the background with its output in DIR/log/NAME.log.
BG_PIDS=()
BG_NAMES=()
run_bg() {
    local name=$1
    shift
    "$@" >"$DIR/log/$name.log" 2>&1 &
    BG_PIDS+=("$!")
    BG_NAMES+=("$name")
}

wait_bg() {
    local i failed=
    for i in "${!BG_PIDS[@]}"; do
        if ! wait "${BG_PIDS[$i]}"; then
            say "${BG_NAMES[$i]} failed"
            show_log "$DIR/log/${BG_NAMES[$i]}.log"
            failed=1
        fi
    done
    BG_PIDS=()
    BG_NAMES=()
    [[ -z $failed ]] || die "setup failed"
}

START_DONE=
on_start_exit() {
    local rc=$?
    if [[ -z $START_DONE ]]; then
        say "start failed; stopping what was started"
        local pid
        for pid in "${BG_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
        stop_all
        (( rc != 0 )) || rc=1
    fi
    exit "$rc"
}

cmd_start() {
    (( EUID == 0 )) || die "start must run as root (initdb via runuser, sshd, useradd)"
    local p
    for p in env.sh tls pg pgsock my myrun ssh; do
        [[ ! -e $DIR/$p ]] || die "$DIR/$p exists: use a fresh directory (or stop and remove this one)"
    done
    [[ -x $PG_BIN/initdb && -x $MARIADBD && -x $SSHD ]] ||
        die "missing servers: need postgresql-15, mariadb-server and openssh-server"

    trap on_start_exit EXIT
    trap 'exit 130' INT TERM

    # postgres must reach its data, socket and certificate directories.
    chmod 0711 "$DIR"
    mkdir -p "$DIR/log"
    chmod 0755 "$DIR/log"

    PG_PASSWORD=$(random_secret)
    PG_TLS_PASSWORD=$(random_secret)
    MY_PASSWORD=$(random_secret)
    MY_TLS_PASSWORD=$(random_secret)
    SSH_PASSWORD=$(random_secret)
    SSH_PW_USER=$SSH_PW_USER_PREFIX$(openssl rand -hex 4)

    # The slow one-off steps do not depend on each other.
    run_bg tls make_tls
    run_bg initdb init_pg
    run_bg mariadb-install-db init_my
    run_bg ssh-keygen make_ssh_keys
    wait_bg
    make_ssh_users

    configure_pg
    start_pg
    start_my
    start_ssh
    write_env
    START_DONE=1
}

cmd_stop() {
    stop_all
}

[[ $# -eq 2 ]] || usage
COMMAND=$1
# Stopping a directory that is already gone has nothing left to do.
if [[ $COMMAND == stop && ! -e $2 ]]; then
    exit 0
fi
DIR=$(resolve_dir "$2")
cd /

case $COMMAND in
start) cmd_start ;;
stop) cmd_stop ;;
env) echo "$DIR/env.sh" ;;
*) usage ;;
esac
