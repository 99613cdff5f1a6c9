#!/usr/bin/env bash
# Installs the built program twice and starts each install the way a desktop would, from its
# desktop entry: once with `cmake --install` into a prefix whose path holds a space, once as the
# Debian package made by CPack, installed with dpkg into a scratch root. Each start must run the
# updater in the program folder, which must start the client on its main page.
#
# Usage: package_test.sh BUILD_DIR WORK_DIR   (needs an X display: the client opens its window)
set -uo pipefail
build=${1:?build folder}
work=${2:?work folder}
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
launch_entry "$entry" "$root" package
check "dpkg purges the package" \
    bash -c "dpkg --root='$root' --force-script-chrootless --force-not-root \
             --log='$work/dpkg.log' -P pelta >>'$work/dpkg.txt' 2>&1"
check "package: nothing is left in /opt after the purge" test ! -e "$root/opt/pelta"
finish
