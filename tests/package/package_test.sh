#!/usr/bin/env bash
# The Debian package of this build, from cpack to purge.
#
#   package_test.sh BUILD_DIR PROGRAM_DIR PREFIX VERSION
#
# Builds the package twice from BUILD_DIR (the second time with a higher
# version), checks its files, control fields, conffiles and maintainer
# scripts, then installs, upgrades, removes and purges it in a test root
# made here: dpkg --root with the scripts run outside a chroot, DPKG_ROOT
# set, and a systemctl in front of the real one that records every call and
# lets through only calls for the test root. An office's changed settings
# and the service's data must survive the upgrade and the removal.
# Nothing of this machine's dpkg database, /opt, /lib or /etc is touched;
# the test checks that too. Exit 77 (skipped) without root, the dpkg tools
# or systemctl.
set -euo pipefail

build=$1 program=$2 prefix=$3 version=$4
service=VantuService
unit=$service.service
# What the package leaves out of the program folder: the stand-in cloud
# (its program, sample data and sample pages).
not_installed=(VantuCloud cloud-fixture.json)
not_installed_folders=(cloud-pages)

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "dpkg --root needs root"
for tool in cpack dpkg dpkg-deb dpkg-query dpkg-shlibdeps systemctl; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
real_systemctl=$(command -v systemctl)

# Under the temporary folder, not the build: the installed program's
# "/install" refuses a program below folders that others than root own.
work=$(mktemp -d "${TMPDIR:-/tmp}/vantu-package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root

# --- This machine, before: what must be the same afterwards. -------------
watched=(/var/lib/dpkg/status "$prefix" "/lib/systemd/system/$unit" "/etc/systemd/system/$unit"
  "/etc/systemd/system/multi-user.target.wants/$unit" "/var/lib/$service" "/var/log/$service"
  /usr/share/applications/vantu.desktop)
machine_state() {
  local p
  for p in "${watched[@]}"; do
    if [ -e "$p" ] || [ -L "$p" ]; then stat -c '%n %F %s %Y' "$p"; else echo "$p absent"; fi
  done
  md5sum /var/lib/dpkg/status
}
machine_before=$(machine_state)

# --- Expected contents: the build's program folder less the stand-in. -----
expected_program_files() {
  local args=() name
  for name in "${not_installed[@]}"; do args+=(! -name "$name"); done
  for name in "${not_installed_folders[@]}"; do args+=(! -path "./$name/*"); done
  (cd "$program" && find . -type f "${args[@]}" | sed 's|^\./||' | sort)
}
expected=$(expected_program_files)
[ -n "$expected" ] || fail "the program folder $program is empty: build first"
grep -qx "$service" <<<"$expected" || fail "no $service in $program: build first"

# --- A plain install: the program folder under a prefix, nothing else. ----
plain=$work/plain
cmake --install "$build" --prefix "$plain" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
diff <(echo "$expected") <(cd "$plain" && find . -type f | sed 's|^\./||' | sort) ||
  fail "cmake --install --prefix does not lay out the program folder (diff: expected, installed)"
# Every program and library finds its libraries, ours inside the installed
# folder (the install RPATH), never in the build.
while read -r f; do
  [ "$(head -c 4 "$plain/$f" | tail -c 3)" = ELF ] || continue
  deps=$(ldd "$plain/$f") || fail "ldd $f"
  ! grep -q 'not found' <<<"$deps" || fail "$f: a library is not found after install: $deps"
  found=$(sed -n 's/^[[:space:]]*libvanturuntime\.so => \(.*\) (0x.*$/\1/p' <<<"$deps")
  if [ -n "$found" ] && [ "$(realpath "$found")" != "$plain/libvanturuntime.so" ]; then
    fail "$f finds libvanturuntime.so at $found"
  fi
done <<<"$expected"
rm -rf "$plain"

# --- Two builds of the package. ------------------------------------------
make_package() {  # OUT_DIR [cpack -D options...]
  local out=$work/$1; shift
  cpack --config "$build/CPackConfig.cmake" -B "$out" "$@" >"$out.log" 2>&1 || { cat "$out.log"; fail "cpack $*"; }
  rm -rf "$out/_CPack_Packages"  # the staged copy
  local debs=("$out"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb in $out: ${debs[*]}"
  echo "${debs[0]}"
}
deb=$(make_package first)
upgrade_version=$version+upgrade1
# The upgrade's own dependencies are not checked (dpkg --force-depends):
# it skips reading them from the binaries and compressing, the slow parts.
deb2=$(make_package second -D "CPACK_PACKAGE_VERSION=$upgrade_version" \
  -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF -D CPACK_DEBIAN_COMPRESSION_TYPE=none)

# --- The package's files, control fields, conffiles, scripts. ------------
listing=$(dpkg-deb -c "$deb")
packaged=$(awk '$1 ~ /^-/ {print $6}' <<<"$listing" | sort)
desktop_entry=./usr/share/applications/vantu.desktop
expected_packaged=$( (sed "s|^|.$prefix/|" <<<"$expected"; echo "./lib/systemd/system/$unit"
  echo "$desktop_entry"; echo ./usr/share/icons/hicolor/scalable/apps/vantu.svg) | sort)
diff <(echo "$expected_packaged") <(echo "$packaged") || fail "package file list (diff: expected, packaged)"
# A root service's program: every entry root's, nothing writable by others.
! awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' <<<"$listing" | grep -q . ||
  fail "entries not root's or writable by others: $(awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' <<<"$listing")"

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$deb" Package)" = vantu ] || fail "Package: $(field "$deb" Package)"
[ "$(field "$deb" Version)" = "$version" ] || fail "Version: $(field "$deb" Version), project $version"
[ "$(field "$deb2" Version)" = "$upgrade_version" ] || fail "second Version: $(field "$deb2" Version)"
[ "$(field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field "$deb" Architecture)"
[ -n "$(field "$deb" Maintainer)" ] || fail "no Maintainer"
# The libraries the programs link come from Debian: the dependencies are
# read from the binaries (the database library is the host's).
field "$deb" Depends | grep -q 'libsqlite3-0' || fail "Depends lacks the SQLite library: $(field "$deb" Depends)"

# The client in the desktop's menu: an application entry that starts the
# launcher from the program folder, with an icon the theme finds by name.
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
entry() { sed -n "s/^$1=//p" "$unpacked/$desktop_entry"; }
[ "$(head -n 1 "$unpacked/$desktop_entry")" = "[Desktop Entry]" ] || fail "the desktop entry has no [Desktop Entry] group"
[ "$(entry Type)" = Application ] || fail "desktop entry Type: $(entry Type)"
[ "$(entry Name)" = Vantu ] || fail "desktop entry Name: $(entry Name)"
[ "$(entry Exec)" = "$prefix/Launcher" ] || fail "desktop entry Exec: $(entry Exec), not $prefix/Launcher"
[ "$(entry Path)" = "$prefix" ] || fail "desktop entry Path: $(entry Path): the launcher starts ./pelmorunner"
[ -x "$unpacked$prefix/Launcher" ] && [ -x "$unpacked$prefix/pelmorunner" ] || fail "no launcher or runner where Exec points"
[ "$(entry Icon)" = vantu ] && [ -s "$unpacked/usr/share/icons/hicolor/scalable/apps/vantu.svg" ] ||
  fail "desktop entry Icon: $(entry Icon), or no icon of that name"
[ "$(entry Terminal)" = false ] || fail "desktop entry Terminal: $(entry Terminal)"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$unpacked/$desktop_entry" || fail "desktop-file-validate"
fi
field "$deb" Depends | grep -q 'libwebkit2gtk-4.1' || fail "Depends lacks WebKitGTK: $(field "$deb" Depends)"
rm -rf "$unpacked"

control=$work/control
dpkg-deb -e "$deb" "$control"
diff <(printf '%s\n' "$prefix/config/config.cfg" "$prefix/config/cor.cfg") <(sort "$control/conffiles") ||
  fail "conffiles (diff: expected, packaged)"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "no executable $script"
  sh -n "$control/$script" || fail "$script does not parse"
done

# --- A test root and its dpkg. ---------------------------------------------
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$work/bin"
: >"$root/var/lib/dpkg/status"
cat >"$work/bin/systemctl" <<FAKE
#!/bin/sh
echo "\$*" >>"$work/systemctl.calls"
case " \$* " in *" --root=$root "*) exec "$real_systemctl" "\$@" ;; esac
exit 0
FAKE
chmod 755 "$work/bin/systemctl"
: >"$work/systemctl.calls"

in_root_dpkg() {
  PATH="$work/bin:$PATH" dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless \
    --force-depends "$@" </dev/null >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg $*"; }
}
status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' vantu 2>/dev/null || true; }
unit_value() { sed -n "s/^$1=//p" "$root/lib/systemd/system/$unit"; }
expect_files() {  # present|absent FILE...
  local want=$1 f; shift
  for f in "$@"; do
    if [ -e "$f" ]; then [ "$want" = present ] || fail "$f is still there ($stage)"
    else [ "$want" = absent ] || fail "$f is missing ($stage)"; fi
  done
}
program_files=$(sed "s|^|$root$prefix/|" <<<"$expected")
mapfile -t program_paths < <(grep -v "^$root$prefix/config/" <<<"$program_files")
systemctl_calls_since() { tail -n "+$(($1 + 1))" "$work/systemctl.calls"; }
calls_before() { wc -l <"$work/systemctl.calls"; }

# --- Install. --------------------------------------------------------------
stage=install
mark=$(calls_before)
in_root_dpkg -i "$deb"
[ "$(status)" = "install ok installed $version" ] || fail "status after install: $(status)"
mapfile -t all_paths <<<"$program_files"
expect_files present "${all_paths[@]}" "$root/lib/systemd/system/$unit"
wanted_by=$(unit_value WantedBy)
link=$root/etc/systemd/system/$wanted_by.wants/$unit
# The link names the unit inside the root, so it is read, not followed.
expect_enabled() { [ "$(readlink "$link")" = "/lib/systemd/system/$unit" ] || fail "not enabled: $link ($stage)"; }
expect_enabled
systemctl_calls_since "$mark" | grep -qx -- "--root=$root --quiet enable $unit" ||
  fail "postinst did not enable in the test root: $(systemctl_calls_since "$mark")"

# The packaged unit is the one the installed program writes with /install,
# which names where it runs from: here the test root.
[ "$(unit_value ExecStart)" = "\"$prefix/$service\"" ] || fail "ExecStart $(unit_value ExecStart)"
units=$work/units
mkdir -p "$units"
VANTU_UNIT_DIR=$units "$root$prefix/$service" /install
diff <(sed "s|^ExecStart=\"$prefix/|ExecStart=\"$root$prefix/|" "$root/lib/systemd/system/$unit") "$units/$unit" ||
  fail "the packaged unit differs from what /install writes (diff: packaged, /install)"

# --- An office's changes: settings, the service's database and logs. ------
state=/var/lib/$(unit_value StateDirectory)
logs=/var/log/$(unit_value LogsDirectory)
[ "$state" != /var/lib/ ] && [ "$logs" != /var/log/ ] || fail "the unit names no state or logs folder"
config=$root$prefix/config
sed -i 's/127\.0\.0\.1/cloud.office.example/' "$config/config.cfg"
grep -q cloud.office.example "$config/config.cfg" || fail "could not change config.cfg"
printf 'CompanyID#OFFICE-7' >"$config/cor.cfg"
mkdir -p -m 0700 "$root$state" "$root$logs"
printf 'SQLite format 3\0stand-in offline database' >"$root$state/pelmo_offline.db"
echo 'I stand-in log line' >"$root$logs/$service.log"
kept=$work/kept
mkdir -p "$kept"
cp -p "$config/config.cfg" "$config/cor.cfg" "$root$state/pelmo_offline.db" "$root$logs/$service.log" "$kept/"
expect_kept() {
  cmp -s "$kept/config.cfg" "$config/config.cfg" || fail "the changed config.cfg is lost ($stage)"
  cmp -s "$kept/cor.cfg" "$config/cor.cfg" || fail "the changed cor.cfg is lost ($stage)"
  cmp -s "$kept/pelmo_offline.db" "$root$state/pelmo_offline.db" || fail "the database is lost ($stage)"
  cmp -s "$kept/$service.log" "$root$logs/$service.log" || fail "the log is lost ($stage)"
}

# --- Upgrade. --------------------------------------------------------------
stage=upgrade
in_root_dpkg -i "$deb2"
[ "$(status)" = "install ok installed $upgrade_version" ] || fail "status after upgrade: $(status)"
expect_kept
expect_files present "${all_paths[@]}" "$root/lib/systemd/system/$unit"
expect_enabled

# --- Remove. ---------------------------------------------------------------
stage=remove
mark=$(calls_before)
in_root_dpkg -r vantu
[ "$(status)" = "deinstall ok config-files $upgrade_version" ] || fail "status after remove: $(status)"
expect_files absent "${program_paths[@]}" "$root/lib/systemd/system/$unit"
[ ! -L "$link" ] || fail "still enabled after remove: $link"
systemctl_calls_since "$mark" | grep -qx -- "--root=$root --quiet disable $unit" ||
  fail "prerm did not disable in the test root: $(systemctl_calls_since "$mark")"
expect_kept

# --- Purge: the settings, the data and the logs go too. -------------------
stage=purge
in_root_dpkg -P vantu
[ -z "$(status)" ] || [ "$(status)" = "unknown ok not-installed " ] || fail "status after purge: $(status)"
expect_files absent "$config/config.cfg" "$config/cor.cfg" "$root$state" "$root$logs" "$root$prefix"

# --- Nothing reached this machine. ----------------------------------------
if grep -v -- "--root=$root " "$work/systemctl.calls"; then
  fail "the maintainer scripts called systemctl for this machine (calls above)"
fi
diff <(echo "$machine_before") <(machine_state) || fail "this machine's files changed (diff: before, after)"
echo "package $(basename "$deb") and $(basename "$deb2"): install, upgrade, remove, purge in a test root passed"
