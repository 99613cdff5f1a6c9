#!/usr/bin/env bash
# Installs the built program twice and starts each install the way a desktop would, from its
# desktop entry: once with `cmake --install` into a prefix whose path holds a space, once as the
# Debian package made by CPack, installed with dpkg into a scratch root. Each start must run the
# updater in the program folder, which must start the client on its main page.
#
# Then an ordinary user (nobody, with a home of its own) runs the package's programs from the
# scratch root, whose program folder belongs to root: the client's first start and a restart
# keep the user's answers, device choice and verdict, the microphone test records and plays
# back, DirChooser stores a recording folder and the recorder records into it. Everything the
# programs write beside themselves goes to the user's ~/.config/Pelta/.
#
# Usage: package_test.sh BUILD_DIR WORK_DIR CALYX_SEND
#   (needs an X display: the client opens its window; CALYX_SEND is the test tool that sends
#   the recorder's and DirChooser's window messages)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
work=${2:?work folder}
send=${3:?calyx_send program}
rm -rf "$work"
mkdir -p "$work"

passed=0
failed=0
check() {  # check "what" command...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok: $what"
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
finish() {
    echo "packaging: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
}

# The value of a key in the [Desktop Entry] group.
entry_value() {
    sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$2"'=//p}' "$1" | head -n 1
}

# The program of an Exec value: its first argument, with the quoting of desktop entries undone.
exec_program() {
    local value=$1
    if [ "${value:0:1}" = '"' ]; then
        value=${value:1}
        value=${value%%\" *}
        value=${value%\"}
        value=$(printf '%s' "$value" | sed -e 's/\\\\/\\/g' -e 's/\\\(["`$\\]\)/\1/g')
    else
        value=${value%% *}
    fi
    printf '%s' "$value"
}

# Starts a desktop entry as a launcher would (working directory from Path, program from Exec),
# with `root` in front of the absolute paths (the scratch root of the package), then waits for
# the client that the updater started to show its main page, and ends that client.
launch_entry() {
    local entry=$1 root=$2 name=$3
    local folder program docs home
    folder=$(entry_value "$entry" Path)
    program=$(exec_program "$(entry_value "$entry" Exec)")
    docs="$work/$name-docs"
    home="$work/$name-home"
    mkdir -p "$docs" "$home"
    check "$name: Exec names PeltaStart in the program folder" \
        test "$program" = "$folder/PeltaStart"
    check "$name: the program of Exec is there and executable" test -x "$root$program"
    touch "$work/$name-before"
    sleep 1
    # No update service answers (port 1 is closed): the updater starts the client at once.
    sed -i 's|^UpdateService=.*|UpdateService=http://127.0.0.1:1|' "$root$folder/deploy.ini"
    (cd "$root$folder" && HOME="$home" XDG_DOCUMENTS_DIR="$docs" XDG_CONFIG_HOME="$home/.config" \
         PELTA_UNATTENDED=1 PELTA_DISABLE_GPU=1 timeout 60 "$root$program" \
         >"$work/$name-start.txt" 2>&1)
    local started=$?
    check "$name: the updater ran and ended (status $started)" test "$started" -eq 0
    local page="Url(file://$root$folder/pages/main.html)"
    local log="" i
    for i in $(seq 1 450); do
        log=$(grep -rlF "$page" "$docs/Pelta/Log" 2>/dev/null | grep '/PeltaClient/' | head -n 1)
        [ -n "$log" ] && break
        sleep 0.2
    done
    check "$name: the client started from the program folder and shows its main page" test -n "$log"
    check "$name: the updater wrote its own log" \
        bash -c "ls '$docs'/Pelta/Log/*/PeltaStart/*.log >/dev/null 2>&1"
    if [ -n "$log" ]; then
        # The client's process id is in its log file's name: PeltaClient_P<pid>__<time>.log.
        local pid
        pid=$(basename "$log" | sed -n 's/^PeltaClient_P\([0-9]*\)_.*/\1/p')
        if [ -n "$pid" ]; then
            kill -TERM "$pid" 2>/dev/null
            for i in $(seq 1 75); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.2
            done
            kill -KILL "$pid" 2>/dev/null
        fi
        # The client records its name in ./conf/config.ini at every start.
        check "$name: the client's working directory was the program folder" \
            test "$root$folder/conf/config.ini" -nt "$work/$name-before"
    fi
}

# ---- cmake --install into a prefix with a space ------------------------------------------------
prefix="$work/install root/pelta"
check "cmake --install succeeds" cmake --install "$build" --prefix "$prefix"
entry="$prefix/share/applications/pelta.desktop"
check "install: the desktop entry is in <prefix>/share/applications" test -f "$entry"
check "install: the entry is valid" desktop-file-validate "$entry"
check "install: Exec is quoted" grep -qxF "Exec=\"$prefix/PeltaStart\"" "$entry"
check "install: Path is the program folder" grep -qxF "Path=$prefix" "$entry"
icon=$(entry_value "$entry" Icon)
check "install: the icon of the entry exists" test -f "$icon"
check "install: PNG icons at the theme sizes" test -f "$prefix/share/icons/hicolor/48x48/apps/pelta.png"
check "install: the updater is told to start the client" \
    grep -qx "ExecuteName=PeltaClient" "$prefix/conf/config.ini"
check "install: pages and sounds are there" test -f "$prefix/pages/main.html" -a -f "$prefix/res/audio/tips.wav"
launch_entry "$entry" "" install

# ---- the Debian package ----------------------------------------------------------------------
check "cpack makes the package" \
    bash -c "cd '$build' && cpack -G DEB -B '$work/deb' >'$work/cpack.txt' 2>&1"
deb=$(ls "$work"/deb/pelta_*_amd64.deb 2>/dev/null | head -n 1)
check "the package file is there" test -n "$deb"
[ -n "$deb" ] || finish
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6webenginecore6-bin libqt6webenginecore6 libcurl4 libcjson1 qt6-qpa-plugins; do
    check "package: depends on $needed" bash -c "grep -q '$needed' <<<'$depends'"
done
# apt resolves every dependency (simulated: nothing is installed on this machine).
check "apt can install the package with its dependencies" \
    bash -c "apt-get install -s '$deb' >'$work/apt.txt' 2>&1 && grep -q '^Inst pelta ' '$work/apt.txt'"
contents=$(dpkg-deb -c "$deb")
check "package: programs in /opt/pelta" grep -q ' ./opt/pelta/PeltaClient$' <<<"$contents"
check "package: the desktop entry in /usr/share/applications" \
    grep -q ' ./usr/share/applications/pelta.desktop$' <<<"$contents"
check "package: the scalable icon" grep -q ' ./usr/share/icons/hicolor/scalable/apps/pelta.svg$' <<<"$contents"
check "package: no settings of a run inside" bash -c "! grep -q '/opt/pelta/conf' <<<'$contents'"

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
check "dpkg installs the package into the scratch root" \
    bash -c "dpkg --root='$root' --force-script-chrootless --force-depends --force-not-root \
             --log='$work/dpkg.log' -i '$deb' >'$work/dpkg.txt' 2>&1"
check "package: installed as pelta" \
    bash -c "dpkg --root='$root' -s pelta 2>/dev/null | grep -q '^Status: install ok installed'"
check "package: its installation script named the client for the updater" \
    grep -qx "ExecuteName=PeltaClient" "$root/opt/pelta/conf/config.ini"
entry="$root/usr/share/applications/pelta.desktop"
check "package: the entry is valid" desktop-file-validate "$entry"
check "package: Path is /opt/pelta" grep -qx "Path=/opt/pelta" "$entry"
check "package: the entry names the themed icon" grep -qx "Icon=pelta" "$entry"

# ---- an ordinary user runs the installed package ----------------------------------------------
user=nobody
group=$(id -gn "$user" 2>/dev/null)
uhome="$work/user home"
udocs="$uhome/Documents"
uconf="$uhome/.config/Pelta"
prog="$root/opt/pelta"

# Runs a program of the package as the user, from the program folder, with a clean environment
# (started in the background, its process id is the program's: everything on the way execs).
as_user() {
    (cd "$prog" && exec setpriv --reuid="$user" --regid="$group" --clear-groups \
        env -i HOME="$uhome" PATH=/usr/bin:/bin DISPLAY="${DISPLAY:-}" \
        XAUTHORITY="$uhome/.Xauthority" PELTA_UNATTENDED=1 PELTA_DISABLE_GPU=1 "$@")
}
# The newest client log of the user that holds `text`, waited for at most `seconds`.
user_client_log() {
    local text=$1 seconds=$2 log="" i
    for i in $(seq 1 $((seconds * 5))); do
        log=$(grep -rlF -- "$text" "$udocs/Pelta/Log" 2>/dev/null | grep '/PeltaClient/' |
              xargs -r -d '\n' ls -t 2>/dev/null | head -n 1)
        [ -n "$log" ] && break
        sleep 0.2
    done
    printf '%s' "$log"
}
# Ends the client whose log file is `log` (its process id is in the file name).
stop_client() {
    local pid i
    pid=$(basename "$1" | sed -n 's/^PeltaClient_P\([0-9]*\)_.*/\1/p')
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 1 75); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null
    return 0
}
# The line numbers of `text` in `file`, for order checks.
line_of() { grep -nF -- "$2" "$1" | head -n 1 | cut -d: -f1; }
# Waits at most `seconds` for the program `pid` (a child of this script) to end, then ends it.
running() { case "$(ps -o stat= -p "$1" 2>/dev/null)" in "" | Z*) return 1 ;; esac; }
end_program() {  # end_program PID SECONDS
    local i
    for i in $(seq 1 $(($2 * 5))); do running "$1" || break; sleep 0.2; done
    if running "$1"; then
        kill -TERM "$1" 2>/dev/null
        for i in $(seq 1 75); do running "$1" || break; sleep 0.2; done
        kill -KILL "$1" 2>/dev/null
    fi
    wait "$1" 2>/dev/null
    return 0
}
wait_window() {  # wait_window TITLE SECONDS
    local i
    for i in $(seq 1 $(($2 * 5))); do
        "$send" --title "$1" find >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

check "user: $user exists" test -n "$group"
check "user: the program folder belongs to root and only root may write to it" \
    test "$(stat -c %U:%a "$prog")" = root:755
mkdir -p "$uhome"
chown "$user:$group" "$uhome"
if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    install -o "$user" -g "$group" -m 600 "$XAUTHORITY" "$uhome/.Xauthority"
fi
# The client's main page plays the user's part (the rest of the pages are the package's); no
# update service answers (port 1 is closed).
cp "$prog/pages/main.html" "$work/package-main.html"
cp "$here/user_pages/main.html" "$prog/pages/main.html"
sed -i 's|^UpdateService=.*|UpdateService=http://127.0.0.1:1|' "$prog/deploy.ini"
shipped_config=$(cat "$prog/conf/config.ini")
shipped_recorder=$(cat "$prog/recorder.ini")

# First start, from the desktop entry: the updater starts the client.
as_user timeout 60 "$prog/PeltaStart" >"$work/user-start.txt" 2>&1
check "user: the updater ran and ended" test $? -eq 0
log=$(user_client_log "USER-RUN-DONE first" 120)
check "user: the updater started the client, which went through its first start" test -n "$log"
if [ -n "$log" ]; then
    stop_client "$log"
    check "user: the first start answers IsFirstRun 'true', then 'false'" bash -c "
        t=\$(grep -nF 'ClientMessage IsFirstRun true' '$log' | head -n 1 | cut -d: -f1)
        f=\$(grep -nF 'ClientMessage IsFirstRun false' '$log' | head -n 1 | cut -d: -f1)
        [ -n \"\$t\" ] && [ -n \"\$f\" ] && [ \"\$t\" -lt \"\$f\" ]"
    check "user: nothing failed to be saved" bash -c "! grep -E 'is failed!|SaveDevice\(.*failed|SetDetectionResult:[0-9]+\]\): failed' '$log'"
fi
check "user: the answers went to the user's own program configuration" bash -c "
    grep -qx 'IsFirstRun=false' '$uconf/conf/config.ini' &&
    grep -qx 'Mic=pelta-virtual-mic' '$uconf/conf/config.ini' &&
    grep -qx 'DeviceDetection=ok' '$uconf/conf/config.ini' &&
    grep -qx 'ExecuteName=PeltaClient' '$uconf/conf/config.ini'"
check "user: the shipped program configuration is unchanged" \
    test "$(cat "$prog/conf/config.ini")" = "$shipped_config"

# A restart (the client itself, its standard output kept): the choices are still there, and
# the microphone test records and plays back.
as_user "$prog/PeltaClient" >"$work/user-client.txt" 2>&1 &
runner=$!
log=$(user_client_log "USER-RUN-DONE again" 120)
check "user: the client started again and went through its steps" test -n "$log"
if [ -n "$log" ]; then
    stop_client "$log"
    check "user: after a restart IsFirstRun answers 'false'" bash -c "
        grep -qF 'ClientMessage IsFirstRun false' '$log' && ! grep -qF 'ClientMessage IsFirstRun true' '$log'"
    check "user: the device choice survived the restart" \
        grep -qF "same device(Mic, pelta-virtual-mic)" "$log"
    check "user: the recording folder is the shipped one under Documents/Pelta" \
        grep -qF "ClientMessage SelectRecordPath $udocs/Pelta/record" "$log"
fi
end_program "$runner" 15
check "user: the microphone test recorded" grep -qF "Recrding audio..." "$work/user-client.txt"
check "user: the microphone test played the recording back" \
    grep -qF "Playing audio..." "$work/user-client.txt"
check "user: the recording is the user's own file" \
    test "$(stat -c %s "$uconf/res/audio/test.wav" 2>/dev/null || echo 0)" -gt 44

# DirChooser stores a folder; the recorder then records into it.
chosen="$uhome/Lessons/term 1"
as_user env PELTA_FOLDER_ANSWER="$chosen" PELTA_MESSAGEBOX_LOG="$uhome/boxes.txt" \
    "$prog/DirChooser" >"$work/user-dirchooser.txt" 2>&1 &
runner=$!
if wait_window "录制参数" 30; then
    "$send" --title "录制参数" post 273 1002 0 >/dev/null
    sleep 0.5
    "$send" --title "录制参数" post 273 1055 0 >/dev/null
fi
end_program "$runner" 20
check "user: DirChooser saved the folder in the user's recorder.ini" \
    grep -qxF "Path=$chosen" "$uconf/recorder.ini"
check "user: DirChooser reported no failure" test ! -s "$uhome/boxes.txt"
check "user: the shipped recorder.ini is unchanged" \
    test "$(cat "$prog/recorder.ini")" = "$shipped_recorder"
as_user "$prog/CalyxCapture" >"$work/user-recorder.txt" 2>&1 &
runner=$!
if wait_window "CalyxRecorder" 30; then
    sleep 3
    "$send" copydata 1000 >/dev/null
fi
end_program "$runner" 30
recording=$(ls "$chosen"/rec_*.mp4 2>/dev/null | head -n 1)
check "user: the recorder recorded into the chosen folder" test -n "$recording"
if [ -n "$recording" ] && command -v ffprobe >/dev/null; then
    check "user: the recording plays" \
        bash -c "ffprobe -v error -show_entries format=duration -of csv=p=0 '$recording' | grep -q '^[0-9]'"
fi
cp "$work/package-main.html" "$prog/pages/main.html"

# ---- root starts the package from its desktop entry ----------------------------------------
launch_entry "$entry" "$root" package
check "dpkg purges the package" \
    bash -c "dpkg --root='$root' --force-script-chrootless --force-not-root \
             --log='$work/dpkg.log' -P pelta >>'$work/dpkg.txt' 2>&1"
check "package: nothing is left in /opt after the purge" test ! -e "$root/opt/pelta"
finish
